// Level averaging and attenuator control: the averaging window over the
// frames, the level report, and the switching of the 10 dB attenuator.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "attnwatch.h"
#include "byteorder.h"
#include "metrics.h"
#include "notify.h"
#include "settings.h"
#include "window_sums.h"

namespace {

const float SEARCH_START = -1000.0f; // maxAmpQ before the search
const float BEAT_START = -999.0f;    // maxNOsc_dB before the search
const float TPOW_OPERATING = 10.0f;  // TPow above which the radar transmits
const float LEVEL_HIGH = 83.0f;      // switch the attenuator in above this
const float LEVEL_LOW = 68.0f;       // switch it out below this

// The layout of the frames now arriving, as far as the sums depend on it.
WINDOW_LAYOUT CurrentLayout()
{
    WINDOW_LAYOUT l;
    l.HTotal = IC.HTotal;
    l.channels = 1 + DualPolarization();
    l.narrow = RDC.Privelege(-1) != 0 ? 1 : 0;
    l.levelMoments = LevelMomentsGranted();
    return l;
}

bool SameLayout(const WINDOW_LAYOUT& a, const WINDOW_LAYOUT& b)
{
    return a.HTotal == b.HTotal && a.channels == b.channels && a.narrow == b.narrow &&
           a.levelMoments == b.levelMoments;
}

void OpenWindow(AVERAGING* avg, int32_t Tm)
{
    OpenWindowSums(avg);
    avg->AveNoise1 = get_le_float(pSI + SRVINET_NPW1);
    avg->AveNoise2 = get_le_float(pSI + SRVINET_NPW2);
    avg->nAve = 1;
    // The window begins one dwell (whole seconds) before the frame's stamp.
    avg->AveBeginT = (double)Tm - (double)(IC.DTime / 1000000u);
    avg->att_val = IC.att_val;
    avg->layout = CurrentLayout();
}

void AddToWindow(AVERAGING* avg)
{
    AddWindowSums(avg);
    avg->AveNoise1 += get_le_float(pSI + SRVINET_NPW1);
    avg->AveNoise2 += get_le_float(pSI + SRVINET_NPW2);
    avg->nAve++;
}

// Prints one channel's best echo quality; returns it.
float ReportChannel(const AVERAGING* avg, int ch, float n)
{
    float maxAmpQ = SEARCH_START;
    float maxNOsc_dB = BEAT_START;
    int maxH = -1;
    // Heights 3 to HTotal - 3; the lowest height wins a tie.
    for (int k = 3; k < (int)IC.HTotal - 2; k++) {
        float AveI_dB = avg->AveI[ch][k] / n;
        float AveRMS = (float)(avg->AveR[ch][k] / n / 0.1);
        float NOsc_dB = dB(AveRMS);
        float AmpQ = (float)(NOsc_dB * 0.6 + AveI_dB);
        if (AmpQ > maxAmpQ) {
            maxAmpQ = AmpQ;
            maxNOsc_dB = NOsc_dB;
            maxH = k;
        }
    }
    std::cout << " AmpQ" << ch + 1 << ":" << maxAmpQ << "@" << maxH;
    if (ch == 0)
        std::cout << " BeatFac:" << maxNOsc_dB;
    return maxAmpQ;
}

// The attenuator acts on valid data only. A window without the intensity
// or the variance holds no level (that is said once, with the parameter
// block). A noise power that is not finite (a NaN or an infinity in a frame,
// or sums that overflowed) gives no level either, though dB of a NaN is
// -250 and looks finite: that is said with the report.
bool LevelToActOn(const AVERAGING* avg, float NPw1, float CurLev)
{
    if (!avg->layout.levelMoments)
        return false;
    if (!std::isfinite(NPw1) || !std::isfinite(CurLev)) {
        std::cout << "Attenuator not switched: noise power or level not finite\n";
        return false;
    }
    return true;
}

void Report(AVERAGING* avg)
{
    float n = (float)avg->nAve;
    float NPw1 = avg->AveNoise1 / n;
    put_le_float(pSI + SRVINET_NPW1, NPw1);
    put_le_float(pSI + SRVINET_NPW2, avg->AveNoise2 / n);
    Print_SRVINET();

    float maxAmpQ1 = SEARCH_START;
    const int channels = 1 + DualPolarization();
    for (int ch = 0; ch < channels; ch++) {
        float maxAmpQ = ReportChannel(avg, ch, n);
        if (ch == 0)
            maxAmpQ1 = maxAmpQ;
    }
    std::cout << "\n";
    MetricsReport(get_le_float(pSI + SRVINET_TPOW) > TPOW_OPERATING, dB(NPw1) + maxAmpQ1);

    if (get_le_float(pSI + SRVINET_TPOW) > TPOW_OPERATING) {
        float NPw1_dB = dB(NPw1);
        std::cout << "agc( maxAmp^2=" << maxAmpQ1 << " + " << NPw1_dB << ", att=" << avg->att_val << ")\n";
        float CurLev = NPw1_dB + maxAmpQ1;
        if (LevelToActOn(avg, NPw1, CurLev)) {
            if (avg->att_val == 0 && CurLev > LEVEL_HIGH) {
                MetricsSwitchProgramStarted(SWITCH_IN);
                StartAttnProgram(AttnOnProgram());
            } else if (avg->att_val == 10 && CurLev < LEVEL_LOW) {
                MetricsSwitchProgramStarted(SWITCH_OUT);
                StartAttnProgram(AttnOffProgram());
            }
        }
    }
    std::cout.flush();
    fflush(stdout);
    NotifyLevel(LEVEL_STATUS{get_le_float(pSI + SRVINET_TPOW) > TPOW_OPERATING, dB(NPw1) + maxAmpQ1, avg->att_val, avg->nAve, get_le32s(pSI + SRVINET_TM)});
    avg->nAve = 0;
}

} // namespace

void InitAveraging(AVERAGING* avg)
{
    *avg = AVERAGING();
    avg->nAve = 0;
    avg->att_val = -1;
    MetricsThresholds(LEVEL_HIGH, LEVEL_LOW);
}

// 10 log10(a): the natural logarithm in single precision, the scaling to
// decibels in double, the result rounded once to single precision.
float dB(float a)
{
    if (!(a > 1e-25))
        return -250.0f;
    return (float)(10.0 * (double)logf(a) / log(10.0));
}

void Print_SRVINET()
{
    time_t Tm = (time_t)get_le32s(pSI + SRVINET_TM);
    printf("\n%s", ctime(&Tm));
    printf("NPw1:%0.1f ", (double)get_le_float(pSI + SRVINET_NPW1));
    printf("NPw2:%0.1f ", (double)get_le_float(pSI + SRVINET_NPW2));
    printf("CPw1:%0.1f ", (double)get_le_float(pSI + SRVINET_CPW1));
    printf("CPw2:%0.1f ", (double)get_le_float(pSI + SRVINET_CPW2));
    printf("GRS:%8.8X", (unsigned)get_le32(pSI + SRVINET_DWSTAT));
}

void ProcessFrame(AVERAGING* avg, float aveT)
{
    int32_t Tm = get_le32s(pSI + SRVINET_TM);
    MetricsFrame(Tm);
    // A changed attenuation drops the open window without a report.
    if (IC.att_val != avg->att_val) {
        MetricsWindowDropped(DROP_ATTENUATION, avg->nAve);
        avg->nAve = 0;
    }
    // So does a changed layout: sums of different heights, channels, value
    // widths or moments do not mix.
    if (avg->nAve != 0 && !SameLayout(avg->layout, CurrentLayout())) {
        MetricsWindowDropped(DROP_LAYOUT, avg->nAve);
        avg->nAve = 0;
    }
    // And radar time before the window's beginning (the server's clock set
    // back): the window would otherwise wait until the time catches up.
    if (avg->nAve != 0 && (double)Tm < avg->AveBeginT) {
        MetricsWindowDropped(DROP_TIME_BACK, avg->nAve);
        avg->nAve = 0;
    }
    if (avg->nAve == 0)
        OpenWindow(avg, Tm);
    else
        AddToWindow(avg);
    // Radar time of the frames, not the client's clock.
    if ((double)Tm - avg->AveBeginT < (double)aveT)
        return;
    Report(avg);
}
