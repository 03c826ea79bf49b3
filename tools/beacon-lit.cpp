// beacon-lit: drives both analog outputs of the LabJack U12 to 5.0 V, switching
// the warning signal on. Arguments are ignored, except -h or --help and
// --version, which print their text on standard output and leave the outputs
// as they are; otherwise nothing is printed on standard output. The exit
// status is always 0.

#include "stdfds.h"
#include "u12driver.h"
#include "u12tools.h"
#include "version.h"

#include <cstdio>

namespace {

const char kHelp[] =
    "Usage: beacon-lit [-h | --help | --version]\n"
    "Switches the warning signal on: drives both analog outputs of the LabJack U12 to 5.0 V.\n"
    "Other arguments are ignored; with -h, --help or --version the outputs are left as they are.\n"
    "  -h, --help  this text\n"
    "  --version   the version, and whether the U12 driver is simulated or real\n";

}  // namespace

int main(int argc, char **argv)
{
    // First: a device or file the driver opens, and keeps open as a driver
    // keeps its device, would otherwise take a closed 1 or 2 and receive
    // what the program prints. Without /dev/null the run goes on as it is.
    (void)OpenStandardDescriptors();
    // Asking what the program is must not switch the signal.
    if (HasOption(argc, argv, "-h") || HasOption(argc, argv, "--help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (HasOption(argc, argv, "--version")) {
        PrintVersion("beacon-lit", U12_VERSION_DETAIL);
        return 0;
    }
    constexpr float kVolts = 5.0f;
    U12Int deviceId = -1;  // first device found
    const U12Int rc = EAnalogOut(&deviceId, 0, kVolts, kVolts);
    // A signal that silently stays as it was would be a failure reported as
    // success, so say so on standard error; the exit status stays 0.
    if (rc != 0)
        std::fprintf(stderr, "beacon-lit: EAnalogOut to 5.0 V failed with result code %ld, warning signal not switched on\n",
                     static_cast<long>(rc));
    return 0;
}
