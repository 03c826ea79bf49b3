// The station programs' version (see version.h).
#include "version.h"

#include <cstdio>

#ifndef STATION_VERSION
#error "the build sets STATION_VERSION"
#endif

const char* StationVersion()
{
    return STATION_VERSION;
}

void PrintVersion(const char* program, const char* detail)
{
    if (detail != nullptr)
        printf("%s %s (%s)\n", program, StationVersion(), detail);
    else
        printf("%s %s\n", program, StationVersion());
    // Into a pipe or file, standard output is normally fully buffered; flushing hands the line
    // over now, not at a normal exit.
    fflush(stdout);
}
