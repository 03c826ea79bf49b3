// beacon-lit: drives both analog outputs of the LabJack U12 to 5.0 V, switching
// the warning signal on. Arguments are ignored, nothing is printed
// on standard output and the exit status is always 0.

#include "u12driver.h"

#include <cstdio>

int main()
{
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
