// A stand-in U12 driver whose failing reads leave a voltage behind, as a
// driver may write its output argument before it finds the call failed:
// channel 5 reads 2.9815 V; channels 6 and 7 write 2.35 V and then fail
// with result code 2 (no device found). EAnalogOut always fails.
// Built as liblabjack.so in a folder of its own; a test puts that folder in
// LD_LIBRARY_PATH, which the loader searches before the tools' run path.
#include "u12driver.h"

#define STAND_IN_EXPORT __attribute__((visibility("default")))

extern "C" STAND_IN_EXPORT U12Int EAnalogIn(U12Int *deviceId, U12Int demo, U12Int channel, U12Int gain,
                                            U12Int *overVoltage, float *volts)
{
    (void)deviceId;
    (void)demo;
    (void)gain;
    *overVoltage = 0;
    if (channel == 5) {
        *volts = 2.9815f;
        return 0;
    }
    *volts = 2.35f;
    return 2;
}

extern "C" STAND_IN_EXPORT U12Int EAnalogOut(U12Int *deviceId, U12Int demo, float ao0Volts, float ao1Volts)
{
    (void)deviceId;
    (void)demo;
    (void)ao0Volts;
    (void)ao1Volts;
    return 2;
}
