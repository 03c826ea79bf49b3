// The per-height sums of the averaging window: every intensity and variance
// value of the frame now in Buf, scaled as GetI and GetD scale it, added into
// the window's AveI and AveR.
//
// The rule for one value of channel ch and height k (h = ch * HTotal + k):
//   the first frame of a window: AveI = GetI(h); AveR = GetD(h) when GetI(h)
//     is above the noise (strictly above MinSNR / 100), else 0.1, unfloored;
//   a later frame: AveI += GetI(h); AveR += the same choice, floored at 0.1.
//
// Two forms of it: the plain form, one value at a time through GetI and
// GetD, as written above; and the form the frame processing runs, which
// takes the coefficients once a frame and goes through the heights in
// blocks that the compiler turns into vector code. Both give the same sums
// bit for bit.
#ifndef WINDOW_SUMS_H
#define WINDOW_SUMS_H

#include "averaging.h"

// The first frame of a window: sets the sums of heights 0 to HTotal - 1.
void OpenWindowSums(AVERAGING* avg);
// A later frame: adds to the sums of heights 0 to HTotal - 1.
void AddWindowSums(AVERAGING* avg);

// The plain form of the same two.
void OpenWindowSumsPlain(AVERAGING* avg);
void AddWindowSumsPlain(AVERAGING* avg);

#endif
