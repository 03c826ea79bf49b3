// Level averaging and attenuator control: the averaging window over the
// frames, the level report, and the switching of the 10 dB attenuator.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "Service.h"
#include "attnwatch.h"
#include "byteorder.h"
#include "frames_scaling.h"
#include "settings.h"

extern char** environ;

namespace {

const float SEARCH_START = -1000.0f; // maxAmpQ before the search
const float BEAT_START = -999.0f;    // maxNOsc_dB before the search
const float TPOW_OPERATING = 10.0f;  // TPow above which the radar transmits
const float LEVEL_HIGH = 83.0f;      // switch the attenuator in above this
const float LEVEL_LOW = 68.0f;       // switch it out below this

int Channels()
{
    return (IC.Flags.dw & 1u) != 0 ? 2 : 1;
}

// Heights per channel; never more than the window keeps, whatever IC says.
int Heights()
{
    return IC.HTotal > MAX_HEIGHTS ? MAX_HEIGHTS : (int)IC.HTotal;
}

void OpenWindow(AVERAGING* avg, int32_t Tm)
{
    // GetI and GetD, with the coefficients taken once for the frame.
    const SCALING sc = CurrentScaling();
    const float noise = NoiseFloor();
    const int heights = Heights();
    for (int ch = 0; ch < Channels(); ch++) {
        for (int k = 0; k < heights; k++) {
            int h = ch * (int)IC.HTotal + k;
            float I = ScaleI(sc, h);
            avg->AveI[ch][k] = I;
            // The first frame of a window is not floored.
            avg->AveR[ch][k] = I > noise ? ScaleD(sc, h) : 0.1f;
        }
    }
    avg->AveNoise1 = get_le_float(pSI + SRVINET_NPW1);
    avg->AveNoise2 = get_le_float(pSI + SRVINET_NPW2);
    avg->nAve = 1;
    // The window begins one dwell (whole seconds) before the frame's stamp.
    avg->AveBeginT = (double)Tm - (double)(IC.DTime / 1000000u);
    avg->att_val = IC.att_val;
}

void AddToWindow(AVERAGING* avg)
{
    const SCALING sc = CurrentScaling();
    const float noise = NoiseFloor();
    const int heights = Heights();
    for (int ch = 0; ch < Channels(); ch++) {
        for (int k = 0; k < heights; k++) {
            int h = ch * (int)IC.HTotal + k;
            float I = ScaleI(sc, h);
            avg->AveI[ch][k] += I;
            float RmsFaultTolerant = I > noise ? ScaleD(sc, h) : 0.1f;
            if (RmsFaultTolerant < 0.1)
                RmsFaultTolerant = 0.1f;
            avg->AveR[ch][k] += RmsFaultTolerant;
        }
    }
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
    for (int k = 3; k < Heights() - 2; k++) {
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

void Report(AVERAGING* avg)
{
    float n = (float)avg->nAve;
    float NPw1 = avg->AveNoise1 / n;
    put_le_float(pSI + SRVINET_NPW1, NPw1);
    put_le_float(pSI + SRVINET_NPW2, avg->AveNoise2 / n);
    Print_SRVINET();

    float maxAmpQ1 = SEARCH_START;
    for (int ch = 0; ch < Channels(); ch++) {
        float maxAmpQ = ReportChannel(avg, ch, n);
        if (ch == 0)
            maxAmpQ1 = maxAmpQ;
    }
    std::cout << "\n";

    if (get_le_float(pSI + SRVINET_TPOW) > TPOW_OPERATING) {
        float NPw1_dB = dB(NPw1);
        std::cout << "agc( maxAmp^2=" << maxAmpQ1 << " + " << NPw1_dB << ", att=" << avg->att_val << ")\n";
        float CurLev = NPw1_dB + maxAmpQ1;
        if (avg->att_val == 0 && CurLev > LEVEL_HIGH)
            StartAttnProgram(AttnOnProgram());
        else if (avg->att_val == 10 && CurLev < LEVEL_LOW)
            StartAttnProgram(AttnOffProgram());
    }
    std::cout.flush();
    fflush(stdout);
    avg->nAve = 0;
}

} // namespace

void InitAveraging(AVERAGING* avg)
{
    *avg = AVERAGING();
    avg->nAve = 0;
    avg->att_val = -1;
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
    // A changed attenuation drops the open window without a report.
    if (IC.att_val != avg->att_val)
        avg->nAve = 0;
    if (avg->nAve == 0)
        OpenWindow(avg, Tm);
    else
        AddToWindow(avg);
    // Radar time of the frames, not the client's clock.
    if ((double)Tm - avg->AveBeginT < (double)aveT)
        return;
    Report(avg);
}

void StartAttnProgram(const char* path)
{
    // The child writes to the same standard output: ours goes first.
    std::cout.flush();
    fflush(stdout);
    // By path alone: no command interpreter, no arguments beyond the name.
    // posix_spawn does not change argv; the cast only meets its signature.
    char* argv[2] = {const_cast<char*>(path), nullptr};
    pid_t pid;
    int err = posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    if (err != 0) {
        ErrMsg("Can not start attenuator program", path, err);
        return;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
