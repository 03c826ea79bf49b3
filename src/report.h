// The level report of a window: what the window found (the best echo of
// each channel, the level), its print-out and the attenuator line, the
// attenuator decision it calls for, and the service manager's status of it.
#ifndef REPORT_H
#define REPORT_H

#include <cstdint>

#include "averaging.h"
#include "decibels.h"
#include "settings.h"

// The best echo of one channel in a window: its quality, the beat factor
// (NOsc_dB there) and its height, -1 when no height beat the search's start.
struct CHANNEL_RESULT {
    float maxAmpQ;
    float maxNOsc_dB;
    int maxH;
};

// What one level report found, computed once from the window: the report is
// printed, the attenuator decided and the service manager told from it.
struct LEVEL_REPORT {
    int frames;         // nAve
    float NPw1, NPw2;   // the window's mean noise powers
    int channels;       // 1 or 2
    bool searched;      // the search covered at least one height
    CHANNEL_RESULT ch[MAX_CHANNELS];
    float NPw1_dB;      // dB(NPw1)
    float level;        // CurLev: NPw1_dB + maxAmpQ of channel 1
    bool operating;     // TPow of the last frame above 10: the radar transmits
    int att_val;        // the window's attenuation, dB
    bool level_moments;  // the window's frames hold intensity and variance
    int32_t last_tm;    // radar time of the window's last frame
};

void Print_SRVINET();

// The report of the window avg, whose last frame is in Buf: the window's
// mean noise powers written into the status block, the print-out, while the
// radar transmits the attenuator line and the decision carried out, then
// standard output flushed and the service manager told.
void Report(const AVERAGING& avg, const CLIENT_SETTINGS& s);

#endif
