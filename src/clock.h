// The monotonic clock, in the units the programs count in. Every wait and
// time limit of the station programs reads it here: the clock set back or
// forward by an operator or NTP moves none of them.
#ifndef CLOCK_H
#define CLOCK_H

#include <cstdint>

double MonotonicSeconds();
int64_t MonotonicMs();
uint64_t MonotonicUs();

#endif
