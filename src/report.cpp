// The level report of a window (see report.h).
#include "report.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "attndecision.h"
#include "byteorder.h"
#include "journal.h"
#include "metrics.h"
#include "notify.h"
#include "switchwatch.h"

namespace {

const float SEARCH_START = -1000.0f; // maxAmpQ before the search
const float BEAT_START = -999.0f;    // maxNOsc_dB before the search
const int SEARCH_FIRST = 3;          // first height searched; the last is HTotal - 3
const float TPOW_OPERATING = 10.0f;  // TPow above which the radar transmits

// The best echo quality of one channel over heights 3 to HTotal - 3; the
// lowest height wins a tie.
CHANNEL_RESULT SearchChannel(const AVERAGING& avg, int ch, float n)
{
    CHANNEL_RESULT c = {SEARCH_START, BEAT_START, -1};
    for (int k = SEARCH_FIRST; k < (int)IC.HTotal - 2; k++) {
        float AveI_dB = avg.AveI[ch][k] / n;
        float AveRMS = (float)(avg.AveR[ch][k] / n / 0.1);
        float NOsc_dB = dB(AveRMS);
        float AmpQ = (float)(NOsc_dB * 0.6 + AveI_dB);
        if (AmpQ > c.maxAmpQ) {
            c.maxAmpQ = AmpQ;
            c.maxNOsc_dB = NOsc_dB;
            c.maxH = k;
        }
    }
    return c;
}

// The window's results; the last frame's status block gives the transmit
// power and the time.
LEVEL_REPORT ComputeReport(const AVERAGING& avg)
{
    LEVEL_REPORT r;
    float n = (float)avg.nAve;
    r.frames = avg.nAve;
    r.NPw1 = avg.AveNoise1 / n;
    r.NPw2 = avg.AveNoise2 / n;
    r.channels = 1 + DualPolarization();
    r.searched = SEARCH_FIRST < (int)IC.HTotal - 2;
    for (int ch = 0; ch < MAX_CHANNELS; ch++)
        r.ch[ch] = ch < r.channels ? SearchChannel(avg, ch, n) : CHANNEL_RESULT{SEARCH_START, BEAT_START, -1};
    r.NPw1_dB = dB(r.NPw1);
    r.level = r.NPw1_dB + r.ch[0].maxAmpQ;
    r.operating = get_le_float(pSI + SRVINET_TPOW) > TPOW_OPERATING;
    r.att_val = avg.att_val;
    r.level_moments = avg.layout.level_moments != 0;
    r.last_tm = get_le32s(pSI + SRVINET_TM);
    return r;
}

// The frame processing leaves the window's mean noise powers in the status
// block, where Print_SRVINET reads them.
void WriteWindowNoise(const LEVEL_REPORT& r)
{
    put_le_float(pSI + SRVINET_NPW1, r.NPw1);
    put_le_float(pSI + SRVINET_NPW2, r.NPw2);
}

void PrintChannels(const LEVEL_REPORT& r)
{
    for (int ch = 0; ch < r.channels; ch++) {
        const CHANNEL_RESULT& c = r.ch[ch];
        std::cout << " AmpQ" << ch + 1 << ":" << c.maxAmpQ << "@" << c.maxH;
        if (ch == 0)
            std::cout << " BeatFac:" << c.maxNOsc_dB;
    }
    std::cout << "\n";
}

void PrintAttenuatorLine(const LEVEL_REPORT& r)
{
    std::cout << "agc( maxAmp^2=" << r.ch[0].maxAmpQ << " + " << r.NPw1_dB << ", att=" << r.att_val << ")\n";
}

void DecideAndSwitch(const LEVEL_REPORT& r, const CLIENT_SETTINGS& s)
{
    CarryOut(r, DecideAttenuator(r, s.level), s);
}

// The level's status; while a switch has not taken, with that behind it.
void NotifyReport(const LEVEL_REPORT& r)
{
    LEVEL_STATUS level = {r.operating, r.level, r.att_val, r.frames, r.last_tm};
    char warning[OPERATOR_TEXT_MAX];
    if (SwitchWatchNotTakenText(warning, sizeof warning))
        NotifyLevelAnd(level, warning);
    else
        NotifyLevel(level);
}

} // namespace

void Report(const AVERAGING& avg, const CLIENT_SETTINGS& s)
{
    LEVEL_REPORT r = ComputeReport(avg);
    WriteWindowNoise(r);
    Print_SRVINET();
    PrintChannels(r);
    MetricsReport(r.operating, r.level);
    if (r.operating) {
        PrintAttenuatorLine(r);
        DecideAndSwitch(r, s);
    }
    std::cout.flush();
    fflush(stdout);
    NotifyReport(r);
}

void Print_SRVINET()
{
    time_t Tm = (time_t)get_le32s(pSI + SRVINET_TM);
    // ctime_r, not ctime: the same text, but glibc's ctime looks at the time
    // zone anew on every call and, with TZ unset, allocates for it each
    // time; ctime_r takes the zone once, at the first report.
    char when[26];
    printf("\n%s", ctime_r(&Tm, when));
    printf("NPw1:%0.1f ", (double)get_le_float(pSI + SRVINET_NPW1));
    printf("NPw2:%0.1f ", (double)get_le_float(pSI + SRVINET_NPW2));
    printf("CPw1:%0.1f ", (double)get_le_float(pSI + SRVINET_CPW1));
    printf("CPw2:%0.1f ", (double)get_le_float(pSI + SRVINET_CPW2));
    printf("GRS:%8.8X", (unsigned)get_le32(pSI + SRVINET_DWSTAT));
}
