// What the three U12 tools have in common besides the driver: how they look
// at their arguments and how --version names the driver they were built
// against.

#ifndef TOOLS_U12TOOLS_H
#define TOOLS_U12TOOLS_H

#include <cstring>

// "simulated" or "real": the build links either the simulated driver or the
// station's liblabjack.so and says which (tools/CMakeLists.txt).
#ifndef U12_DRIVER_KIND
#error "the build sets U12_DRIVER_KIND"
#endif

// The detail of every tool's --version line, "U12 driver: simulated".
#define U12_VERSION_DETAIL "U12 driver: " U12_DRIVER_KIND

// Whether option is one of the arguments, in any position: the tools
// ignore every other argument, so an option after a stray word still counts.
inline bool HasOption(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return true;
    return false;
}

#endif
