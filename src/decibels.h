// The power ratios of the report and the decision in decibels.
#ifndef DECIBELS_H
#define DECIBELS_H

// 10 log10(a); -250 when AtDbFloor(a): at or below 1e-25, a NaN included.
const double DB_FLOOR_ARG = 1e-25;
bool AtDbFloor(float a);
float dB(float a);

#endif
