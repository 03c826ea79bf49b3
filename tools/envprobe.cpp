// envprobe: reads the temperature sensor on analog input 5 and the two
// humidity sensors on inputs 6 and 7 of the LabJack U12 and prints one line,
// "temperature humidity6 humidity7", in degrees Celsius and percent.
// Arguments are ignored, except --version, which prints the version line
// instead of reading; the exit status is always 0.

#include "stdfds.h"
#include "u12driver.h"
#include "u12tools.h"
#include "version.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr U12Int kTemperatureChannel = 5;
constexpr U12Int kHumidity1Channel = 6;
constexpr U12Int kHumidity2Channel = 7;

// Reads one single-ended input (demo off, gain code 0). deviceId is shared by
// all reads: whatever the driver stores in it is what the next read hands on.
// The voltage starts as NaN, and is NaN again after a failed read, so that
// a read which measured nothing prints "nan" in its field; the failure
// itself goes to standard error, so standard output keeps its one-line shape.
float ReadVolts(U12Int* deviceId, U12Int channel)
{
    U12Int overVoltage = 0; // written by the driver, not needed here
    float volts = NAN;
    const U12Int rc = EAnalogIn(deviceId, 0, channel, 0, &overVoltage, &volts);
    if (rc != 0) {
        // Whatever a failing driver left in volts was not measured.
        volts = NAN;
        std::fprintf(stderr, "envprobe: EAnalogIn on channel %ld failed with result code %ld\n",
                     static_cast<long>(channel), static_cast<long>(rc));
    }
    return volts;
}

// Sensor giving 10 mV per kelvin. The product with the single-precision 100
// is formed in double, as is the offset to degrees Celsius.
float Temperature(float volts)
{
    return static_cast<float>(static_cast<double>(volts) * 100.0f - 273.15);
}

// Ratiometric humidity sensor on the 5 V supply: 0.16 of the supply at 0 %
// and 0.0062 of it per percent of relative humidity. Not limited to 0..100.
float Humidity(float volts)
{
    return static_cast<float>((static_cast<double>(volts) / 5.0 - 0.16) / 0.0062);
}

// Prints the reading line. Standard output is buffered, so a line that
// cannot be written (a full disk) fails only at the flush, which exit would
// do without a word: it is flushed here, and a failure said on standard
// error. The exit status stays 0 all the same.
void PrintReading(float temperature, float humidity1, float humidity2)
{
    if (std::printf("%7.3f %7.3f %7.3f\n", static_cast<double>(temperature), static_cast<double>(humidity1),
                    static_cast<double>(humidity2)) >= 0 &&
        std::fflush(stdout) == 0)
        return;
    std::fprintf(stderr, "envprobe: cannot write the reading to standard output: %s\n", std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    // First: a device or file the driver opens, and keeps open as a driver
    // keeps its device, would otherwise take a closed 1 or 2 and receive
    // what the program prints. Without /dev/null the run goes on as it is.
    (void)OpenStandardDescriptors();
    if (HasOption(argc, argv, "--version")) {
        PrintVersion("envprobe", U12_VERSION_DETAIL);
        return 0;
    }
    U12Int deviceId = -1; // first device found
    const float temperature = Temperature(ReadVolts(&deviceId, kTemperatureChannel));
    const float humidity1 = Humidity(ReadVolts(&deviceId, kHumidity1Channel));
    const float humidity2 = Humidity(ReadVolts(&deviceId, kHumidity2Channel));
    PrintReading(temperature, humidity1, humidity2);
    return 0;
}
