// The window sums in their two forms: the plain one, value by value, and the
// one the frame processing runs, in blocks of heights.
#include "window_sums.h"

#include "byteorder.h"
#include "frames_scaling.h"

namespace {

const float VARIANCE_FLOOR = 0.1f; // m/s, the variance of a height without echo

// The heights of one channel. SetFrameLayout refuses an HTotal above
// MAX_HEIGHTS, and no frame is processed without a layout in force.
int Heights()
{
    return (int)IC.HTotal;
}

// The plain form.

void PlainValues(AVERAGING* avg, bool open)
{
    const float noise = NoiseFloor();
    const int channels = 1 + DualPolarization();
    for (int ch = 0; ch < channels; ch++) {
        for (int k = 0; k < Heights(); k++) {
            int h = ch * (int)IC.HTotal + k;
            float I = GetI(h);
            float RmsFaultTolerant = I > noise ? GetD(h) : VARIANCE_FLOOR;
            if (open) {
                avg->AveI[ch][k] = I;
                avg->AveR[ch][k] = RmsFaultTolerant;
                continue;
            }
            if (RmsFaultTolerant < 0.1)
                RmsFaultTolerant = VARIANCE_FLOOR;
            avg->AveI[ch][k] += I;
            avg->AveR[ch][k] += RmsFaultTolerant;
        }
    }
}

// The block form.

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
        sumR[k] = I > noise ? VarianceOf(sc, raw.D[k]) : VARIANCE_FLOOR;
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
    bool keep = (I > noise) & !(D < VARIANCE_FLOOR);
    float RmsFaultTolerant = keep ? D : VARIANCE_FLOOR;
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
// Compiled twice, for the baseline x86-64 and for AVX2 (eight floats a
// vector instruction where SSE2 has four), the one the processor has being
// chosen at start. AVX2 brings no fused multiply-add, so both versions
// round every value as GetI and GetD do, as the equivalence test checks.
// flatten inlines what it calls into each version (without it GCC's AVX2
// version is slower than the baseline one); clang refuses the pair, and
// its builds (the fuzzers) keep the baseline version alone, as do those
// under ThreadSanitizer, whose instrumented choice of version would run
// before its runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default"), flatten))
#endif
void BlockValues(AVERAGING* avg, bool open)
{
    const SCALING sc = CurrentScaling();
    // GetI of a raw 0: MinSNR_dB rounded to float.
    const float noise = NoiseFloor();
    const bool float_sum = (double)noise == sc.MinSNR_dB;
    const int heights = Heights();
    const int channels = 1 + DualPolarization();
    CHANNEL_RAW raw;
    for (int ch = 0; ch < channels; ch++) {
        float* sumI = avg->AveI[ch];
        float* sumR = avg->AveR[ch];
        int first = ch * heights;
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

} // namespace

void OpenWindowSums(AVERAGING* avg)
{
    BlockValues(avg, true);
}

void AddWindowSums(AVERAGING* avg)
{
    BlockValues(avg, false);
}

void OpenWindowSumsPlain(AVERAGING* avg)
{
    PlainValues(avg, true);
}

void AddWindowSumsPlain(AVERAGING* avg)
{
    PlainValues(avg, false);
}
