// The two calls of the LabJack U12 driver library liblabjack.so that the
// station tools make, declared from the calls' argument lists: integers are
// signed and 32 bits wide, voltages single-precision floats in volts.
//
// The library is linked at start-up; nothing is loaded by name at run time.

#ifndef TOOLS_U12DRIVER_H
#define TOOLS_U12DRIVER_H

#include <cstdint>

// Width of every integer the driver takes or writes through a pointer.
// The simulated driver (u12sim) takes 32-bit integers. A vendor driver for
// 64-bit Linux declares them as C long, 8 bytes on x86-64; a build against
// such a driver defines U12_LONG_ABI so that the device identifier and the
// over-voltage indicator are 8-byte variables and the driver never writes
// 8 bytes into a 4-byte one.
#if defined(U12_LONG_ABI)
typedef long U12Int;
#else
typedef std::int32_t U12Int;
#endif

extern "C" {

// Reads one analog input. deviceId: -1 for the first device found; the
// driver may store the identifier of the device it used. demo > 0 simulates
// the call without a device. gain: gain code, 0 for a single-ended input.
// overVoltage and volts are written by the driver. Returns 0 on success,
// else the driver's error code.
U12Int EAnalogIn(U12Int* deviceId, U12Int demo, U12Int channel, U12Int gain, U12Int* overVoltage, float* volts);

// Sets both analog outputs, AO0 to ao0Volts and AO1 to ao1Volts (0 to 5 V).
// deviceId and demo as for EAnalogIn. Returns 0 on success, else the
// driver's error code.
U12Int EAnalogOut(U12Int* deviceId, U12Int demo, float ao0Volts, float ao1Volts);
}

#endif
