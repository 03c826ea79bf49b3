// Power ratios in decibels (see decibels.h).
#include "decibels.h"

#include <cmath>

bool AtDbFloor(float a)
{
    return !(a > DB_FLOOR_ARG);
}

// 10 log10(a): the natural logarithm in single precision, the scaling to
// decibels in double, the result rounded once to single precision.
float dB(float a)
{
    if (AtDbFloor(a))
        return -250.0f;
    return (float)(10.0 * (double)logf(a) / log(10.0));
}
