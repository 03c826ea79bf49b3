// Level averaging and attenuator control: the averaging window over the
// frames, the level report, and the switching of the 10 dB attenuator.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "attnwatch.h"
#include "byteorder.h"
#include "frames_scaling.h"
#include "settings.h"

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

// Heights go in blocks of a fixed count, then the rest one by one: a loop
// of a known count is what the compiler turns into vector code, also at -O2.
const int BLOCK = 8;

// The raw intensity and variance values of one channel, decoded from the
// frame body into floats, for the frame that opens a window.
struct CHANNEL_RAW {
    float I[MAX_HEIGHTS];
    float D[MAX_HEIGHTS];
};

// The values first to first + heights - 1 of a moment block. The output is
// never part of Buf.
void DecodeMoment(const SCALING& sc, const BYTE* block, int first, int heights, float* __restrict raw)
{
    int k = 0;
    if (sc.narrow) {
        const BYTE* p = block + first;
        for (; k + BLOCK <= heights; k += BLOCK)
            for (int j = 0; j < BLOCK; j++)
                raw[k + j] = (float)p[k + j];
    } else {
        const BYTE* p = block + 2 * first;
        for (; k + BLOCK <= heights; k += BLOCK)
            for (int j = 0; j < BLOCK; j++)
                raw[k + j] = (float)get_be16(p + 2 * (k + j));
    }
    for (; k < heights; k++)
        raw[k] = RawValue(sc, block, first + k);
}

// The first frame of a window sets the sums, the variance when above the
// noise, else 0.1, with no floor. Once a window: kept plain.
void OpenChannel(const SCALING& sc, float noise, const CHANNEL_RAW& raw, int heights, float* sumI, float* sumR)
{
    for (int k = 0; k < heights; k++) {
        float I = IntensityOf(sc, raw.I[k]);
        sumI[k] = I;
        sumR[k] = I > noise ? VarianceOf(sc, raw.D[k]) : 0.1f;
    }
}

// GetI sums MinSNR_dB and the float product in double and rounds the sum to
// float. When MinSNR_dB is itself a float (IC.MinSNR a multiple of 25, as
// whole decibels are), that is the sum of two floats, and the float sum gives
// the same value: double has 53 bits, at least 2 x 24 + 2, so rounding to
// double first and then to float never differs from rounding once.
static inline float IntensityFloatSum(const SCALING& sc, float MinSNR_f, float raw)
{
    return raw * sc.CoeffI + MinSNR_f;
}

// Later frames add the variance when above the noise, else 0.1, floored at
// 0.1: the variance itself when it is above the noise and not below 0.1,
// else 0.1. That one choice gives the same value as choosing and then
// flooring, and the compiler makes it a select without branches. A float is
// below the double 0.1 exactly when it is below 0.1f, which lies just above
// 0.1.
template <bool FLOAT_SUM>
static inline void AddHeight(const SCALING& sc, float noise, float rawI, float rawD, float* sumI, float* sumR)
{
    float I = FLOAT_SUM ? IntensityFloatSum(sc, noise, rawI) : IntensityOf(sc, rawI);
    float D = VarianceOf(sc, rawD);
    bool keep = (I > noise) & !(D < 0.1f);
    float RmsFaultTolerant = keep ? D : 0.1f;
    *sumI += I;
    *sumR += RmsFaultTolerant;
}

// One raw value of a moment block, 8 or 16 bits wide.
template <bool NARROW>
static inline float Raw(const BYTE* block, int h)
{
    return NARROW ? (float)block[h] : (float)get_be16(block + 2 * h);
}

// Each block of heights is decoded into locals first: they cannot share
// memory with the sums, so the compiler keeps them in vector registers with
// no check of Buf against the sums.
template <bool NARROW, bool FLOAT_SUM>
void AddChannel(const SCALING& sc, float noise, int first, int heights, float* sumI, float* sumR)
{
    int k = 0;
    for (; k + BLOCK <= heights; k += BLOCK) {
        float rawI[BLOCK];
        float rawD[BLOCK];
        for (int j = 0; j < BLOCK; j++)
            rawI[j] = Raw<NARROW>(pbI, first + k + j);
        for (int j = 0; j < BLOCK; j++)
            rawD[j] = Raw<NARROW>(pbD, first + k + j);
        for (int j = 0; j < BLOCK; j++)
            AddHeight<FLOAT_SUM>(sc, noise, rawI[j], rawD[j], &sumI[k + j], &sumR[k + j]);
    }
    for (; k < heights; k++)
        AddHeight<FLOAT_SUM>(sc, noise, Raw<NARROW>(pbI, first + k), Raw<NARROW>(pbD, first + k), &sumI[k], &sumR[k]);
}

// GetI and GetD of every value of the frame, with the coefficients taken
// once for the frame, into the window: opening it or adding to it.
void AddValues(AVERAGING* avg, bool open)
{
    const SCALING sc = CurrentScaling();
    // GetI of a raw 0: MinSNR_dB rounded to float.
    const float noise = NoiseFloor();
    const bool float_sum = (double)noise == sc.MinSNR_dB;
    const int heights = Heights();
    const int channels = Channels();
    const int htotal = (int)IC.HTotal;
    CHANNEL_RAW raw;
    for (int ch = 0; ch < channels; ch++) {
        float* sumI = avg->AveI[ch];
        float* sumR = avg->AveR[ch];
        int first = ch * htotal;
        if (open) {
            DecodeMoment(sc, pbI, first, heights, raw.I);
            DecodeMoment(sc, pbD, first, heights, raw.D);
            OpenChannel(sc, noise, raw, heights, sumI, sumR);
        } else if (sc.narrow) {
            if (float_sum)
                AddChannel<true, true>(sc, noise, first, heights, sumI, sumR);
            else
                AddChannel<true, false>(sc, noise, first, heights, sumI, sumR);
        } else {
            if (float_sum)
                AddChannel<false, true>(sc, noise, first, heights, sumI, sumR);
            else
                AddChannel<false, false>(sc, noise, first, heights, sumI, sumR);
        }
    }
}

void OpenWindow(AVERAGING* avg, int32_t Tm)
{
    AddValues(avg, true);
    avg->AveNoise1 = get_le_float(pSI + SRVINET_NPW1);
    avg->AveNoise2 = get_le_float(pSI + SRVINET_NPW2);
    avg->nAve = 1;
    // The window begins one dwell (whole seconds) before the frame's stamp.
    avg->AveBeginT = (double)Tm - (double)(IC.DTime / 1000000u);
    avg->att_val = IC.att_val;
}

void AddToWindow(AVERAGING* avg)
{
    AddValues(avg, false);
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
