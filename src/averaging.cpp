// Level averaging: the averaging window over the frames (see averaging.h).
#include "averaging.h"

#include "byteorder.h"
#include "metrics.h"
#include "report.h"
#include "runcounts.h"
#include "switchwatch.h"
#include "window_sums.h"

namespace {

void Drop(AVERAGING* avg, WINDOW_DROP cause)
{
    avg->nAve = 0;
    RunCounts.windows_dropped[cause]++;
}

// The layout of the frames now arriving, as far as the sums depend on it.
WINDOW_LAYOUT CurrentLayout()
{
    WINDOW_LAYOUT l;
    l.HTotal = IC.HTotal;
    l.channels = 1 + DualPolarization();
    l.narrow = RDC.Privelege(-1) != 0 ? 1 : 0;
    l.level_moments = LevelMomentsGranted();
    return l;
}

bool SameLayout(const WINDOW_LAYOUT& a, const WINDOW_LAYOUT& b)
{
    return a.HTotal == b.HTotal && a.channels == b.channels && a.narrow == b.narrow &&
           a.level_moments == b.level_moments;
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

} // namespace

void InitAveraging(AVERAGING* avg)
{
    *avg = AVERAGING();
    avg->nAve = 0;
    avg->att_val = -1;
}

void ProcessFrame(AVERAGING* avg, float aveT, const CLIENT_SETTINGS& s)
{
    int32_t Tm = get_le32s(pSI + SRVINET_TM);
    MetricsFrame(Tm);
    SwitchWatchAttenuation(IC.att_val);
    // A changed attenuation drops the open window without a report.
    if (avg->nAve != 0 && IC.att_val != avg->att_val)
        Drop(avg, DROP_ATTENUATION);
    // So does a changed layout: sums of different heights, channels, value
    // widths or moments do not mix.
    if (avg->nAve != 0 && !SameLayout(avg->layout, CurrentLayout()))
        Drop(avg, DROP_LAYOUT);
    // And radar time before the window's beginning (the server's clock set
    // back): the window would otherwise wait until the time catches up.
    if (avg->nAve != 0 && (double)Tm < avg->AveBeginT)
        Drop(avg, DROP_TIME_BACK);
    if (avg->nAve == 0)
        OpenWindow(avg, Tm);
    else
        AddToWindow(avg);
    // Radar time of the frames, not the client's clock.
    if ((double)Tm - avg->AveBeginT < (double)aveT)
        return;
    Report(*avg, s);
    // A report closes the window: the next frame opens a new one.
    avg->nAve = 0;
}
