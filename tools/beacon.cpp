#include "beacon.h"

#include "stdfds.h"
#include "u12driver.h"
#include "u12tools.h"
#include "version.h"

#include <cstdio>

namespace {

void PrintHelp(const Beacon& b)
{
    std::printf("Usage: %s [-h | --help | --version]\n"
                "Switches the warning signal %s: drives both analog outputs of the LabJack U12 to %.1f V.\n"
                "Other arguments are ignored; with -h, --help or --version the outputs are left as they are.\n"
                "  -h, --help  this text\n"
                "  --version   the version, and whether the U12 driver is simulated or real\n",
                b.program, b.state, static_cast<double>(b.volts));
}

} // namespace

int BeaconMain(int argc, char** argv, const Beacon& beacon)
{
    // First: a device or file the driver opens, and keeps open as a driver
    // keeps its device, would otherwise take a closed 1 or 2 and receive
    // what the program prints. Without /dev/null the run goes on as it is.
    (void)OpenStandardDescriptors();
    // Asking what the program is must not switch the signal.
    if (HasOption(argc, argv, "-h") || HasOption(argc, argv, "--help")) {
        PrintHelp(beacon);
        return 0;
    }
    if (HasOption(argc, argv, "--version")) {
        PrintVersion(beacon.program, U12_VERSION_DETAIL);
        return 0;
    }
    U12Int deviceId = -1; // first device found
    const U12Int rc = EAnalogOut(&deviceId, 0, beacon.volts, beacon.volts);
    // A signal that silently stays as it was would be a failure reported as
    // success, so say so on standard error; the exit status stays 0.
    if (rc != 0)
        std::fprintf(stderr, "%s: EAnalogOut to %.1f V failed with result code %ld, warning signal not switched %s\n",
                     beacon.program, static_cast<double>(beacon.volts), static_cast<long>(rc), beacon.state);
    return 0;
}
