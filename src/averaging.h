// Level averaging: the averaging window over the frames, opened, added to,
// dropped and closed by the frame processing; the level report of a closed
// window is report's. Each dropped window is counted in RunCounts.
#ifndef AVERAGING_H
#define AVERAGING_H

#include "frames.h"
#include "settings.h"

// What the sums of a window are made of: a window holds frames of one
// layout only.
struct WINDOW_LAYOUT {
    DWORD HTotal;     // heights per channel
    int channels;     // 1 or 2
    int narrow;       // 1: 8-bit values; 0: 16-bit
    int level_moments; // 1: the grant holds intensity and variance
};

// The averaging window. main owns it; only ProcessFrame changes it.
struct AVERAGING {
    int nAve;         // frames in the window; 0: no window open
    int att_val;      // attenuation in force for the window, -1 at start
    double AveBeginT; // radar time at which the window begins
    float AveI[MAX_CHANNELS][MAX_HEIGHTS];
    float AveR[MAX_CHANNELS][MAX_HEIGHTS];
    float AveNoise1;
    float AveNoise2;
    WINDOW_LAYOUT layout; // of the window's frames, set when it opens
};

// Zero sums, nAve 0, att_val -1: no window open.
void InitAveraging(AVERAGING* avg);

// Adds the frame body now in Buf to the window, and reports and switches the
// attenuator once the window spans aveT seconds of radar time, with the
// thresholds and programs of the run's settings s.
void ProcessFrame(AVERAGING* avg, float aveT, const CLIENT_SETTINGS& s);

#endif
