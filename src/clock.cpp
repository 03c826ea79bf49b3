// The monotonic clock (see clock.h).
#include "clock.h"

#include <ctime>

namespace {

timespec Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

} // namespace

double MonotonicSeconds()
{
    timespec ts = Now();
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int64_t MonotonicMs()
{
    timespec ts = Now();
    // Rounds down to whole milliseconds: 2 s and 1999999 ns give 2001.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

uint64_t MonotonicUs()
{
    timespec ts = Now();
    // The seconds are widened before multiplying, so 5000 s gives 5000000000 even where time_t has
    // 32 bits.
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
