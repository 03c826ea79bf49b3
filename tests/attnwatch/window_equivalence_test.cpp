// The window sums of the frame processing, and their plain form, against a
// reference that works from the raw values the test put into the frame and
// scales each with the formulas written out here, not with the client's
// scaling code: intensity MinSNR / 100 + raw x 120 / full scale, variance
// raw x (MaxVar / 100) / full scale; the first frame of a window unfloored,
// later frames floored at 0.1, "above the noise" meaning an intensity
// strictly above MinSNR / 100. The sums must agree bit for bit over random
// frames, in both resolutions, with and without a MinSNR that is a whole
// number of hundredths, and for heights that do not fill a block of the
// fast loops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "averaging.h"
#include "messages.h"
#include "window_sums.h"

namespace {

const int32_t T = 1000000000;
const int FRAMES = 6; // one to open the window, five to add

struct ReferenceWindow {
    float AveI[MAX_CHANNELS][MAX_HEIGHTS];
    float AveR[MAX_CHANNELS][MAX_HEIGHTS];
};

// The scaling of one raw value. The full scale is 65535 for 16-bit values,
// 255 for 8-bit ones. The coefficients are single precision, the intensity
// is the double MinSNR / 100 plus the float product, rounded to float.
struct ReferenceScale {
    float CoeffI;
    float CoeffD;
    double MinSNR_dB;
    float noise; // the intensity of a raw 0
};

ReferenceScale Scale(int MinSNR, DWORD MaxVar, bool narrow)
{
    float full = narrow ? 255.0f : 65535.0f;
    ReferenceScale r;
    r.CoeffI = 120.0f / full;
    r.CoeffD = (float)((double)MaxVar / 100.0) / full;
    r.MinSNR_dB = MinSNR / 100.0;
    r.noise = (float)r.MinSNR_dB;
    return r;
}

// The window rules applied value by value to the raw values of one frame.
void ReferenceFrame(ReferenceWindow* ref, const ReferenceScale& sc, bool first, int channels, int heights,
                    const std::vector<uint16_t>& rawI, const std::vector<uint16_t>& rawD)
{
    for (int ch = 0; ch < channels; ch++) {
        for (int k = 0; k < heights; k++) {
            size_t h = (size_t)(ch * heights + k);
            float product = (float)rawI[h] * sc.CoeffI;
            float I = (float)(sc.MinSNR_dB + (double)product);
            float D = (float)rawD[h] * sc.CoeffD;
            if (first) {
                ref->AveI[ch][k] = I;
                ref->AveR[ch][k] = I > sc.noise ? D : 0.1f;
            } else {
                ref->AveI[ch][k] += I;
                float RmsFaultTolerant = I > sc.noise ? D : 0.1f;
                if (RmsFaultTolerant < 0.1)
                    RmsFaultTolerant = 0.1f;
                ref->AveR[ch][k] += RmsFaultTolerant;
            }
        }
    }
}

bool SameBits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

struct EquivalenceCase {
    const char* name;
    int privelege; // 0: 16-bit values, 1: 8-bit
    DWORD htotal;
    bool dual;
    int MinSNR;  // -1000 and 2500 are whole hundredths in float; -1234 is not
    DWORD MaxVar; // sets where a raw variance crosses 0.1 m/s
};

class WindowEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

// Random raw values, with zeros (below the noise) and values around the
// raw variance of 0.1 m/s, so that every branch of the floors is taken.
uint32_t RandomRaw(std::mt19937& rng, uint32_t full, uint32_t around)
{
    switch (rng() % 4) {
    case 0:
        return 0;
    case 1: {
        uint32_t v = around + rng() % 5; // around - 2 to around + 2
        v = v >= 2 ? v - 2 : 0;
        return v > full ? full : v;
    }
    default:
        return rng() % (full + 1);
    }
}

// Heights of the window whose sums differ in any bit from the reference's;
// the first few are reported by name.
int Mismatches(const char* form, const AVERAGING& avg, const ReferenceWindow& ref, int channels, int heights)
{
    int mismatches = 0;
    for (int ch = 0; ch < channels; ch++) {
        for (int k = 0; k < heights; k++) {
            if (!SameBits(avg.AveI[ch][k], ref.AveI[ch][k]) || !SameBits(avg.AveR[ch][k], ref.AveR[ch][k])) {
                if (mismatches++ < 5)
                    ADD_FAILURE() << form << ", channel " << ch << " height " << k << ": AveI " << avg.AveI[ch][k]
                                  << " vs " << ref.AveI[ch][k] << ", AveR " << avg.AveR[ch][k] << " vs "
                                  << ref.AveR[ch][k];
            }
        }
    }
    return mismatches;
}

TEST_P(WindowEquivalence, SumsMatchTheValueByValueRules)
{
    const EquivalenceCase c = GetParam();
    memset(static_cast<void*>(&IC), 0, sizeof IC);
    memset(static_cast<void*>(&RDC), 0, sizeof RDC);
    RDC.PIVDR = (DWORD)c.privelege | ts::PIV_INT | ts::PIV_VAR;
    IC.HTotal = c.htotal;
    IC.Flags.dw = c.dual ? 1 : 0;
    IC.MinSNR = c.MinSNR;
    IC.MaxVar = c.MaxVar;
    IC.DTime = 1000000;
    int len = SetFrameLayout();
    ASSERT_GT(len, 0);

    const int channels = c.dual ? 2 : 1;
    const int heights = (int)c.htotal;
    const size_t values = (size_t)channels * c.htotal;
    const uint32_t full = c.privelege == 0 ? 65535u : 255u;
    // The raw variance that scales to about 0.1 m/s.
    const uint32_t around = (uint32_t)(0.1 * full / (c.MaxVar / 100.0));
    const ReferenceScale sc = Scale(c.MinSNR, c.MaxVar, c.privelege != 0);

    std::mt19937 rng(c.htotal * 7919u + (uint32_t)c.MinSNR + c.MaxVar);
    AVERAGING avg; // through the frame processing
    InitAveraging(&avg);
    AVERAGING plain; // the plain form
    InitAveraging(&plain);
    ReferenceWindow ref;
    for (int f = 0; f < FRAMES; f++) {
        std::vector<uint16_t> I(values), D(values);
        for (size_t i = 0; i < values; i++) {
            I[i] = (uint16_t)RandomRaw(rng, full, around);
            D[i] = (uint16_t)RandomRaw(rng, full, around);
        }
        ts::SrvinetFields si;
        si.Tm = T + f;
        std::string body;
        if (c.privelege == 0) {
            body = ts::Body16(I, D, si);
        } else {
            std::vector<uint8_t> I8(I.begin(), I.end()), D8(D.begin(), D.end());
            body = ts::Body8(I8, {}, D8, si);
        }
        ASSERT_EQ((int)body.size(), len);
        memcpy(Buf, body.data(), body.size());

        ProcessFrame(&avg, 1e30f, DefaultSettings()); // the window never reaches its time
        ASSERT_EQ(avg.nAve, f + 1);
        if (f == 0)
            OpenWindowSumsPlain(&plain);
        else
            AddWindowSumsPlain(&plain);
        ReferenceFrame(&ref, sc, f == 0, channels, heights, I, D);
    }
    EXPECT_EQ(Mismatches("frame processing", avg, ref, channels, heights), 0);
    EXPECT_EQ(Mismatches("plain form", plain, ref, channels, heights), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, WindowEquivalence,
                         ::testing::Values(EquivalenceCase{"Wide512DualWholeMinSNR", 0, 512, true, -1000, 800},
                                           EquivalenceCase{"Wide512DualFractionMinSNR", 0, 512, true, -1234, 800},
                                           EquivalenceCase{"Wide37Dual", 0, 37, true, -1000, 6553500},
                                           EquivalenceCase{"Wide100SinglePositiveMinSNR", 0, 100, false, 2500, 13},
                                           EquivalenceCase{"Wide5SingleFractionMinSNR", 0, 5, false, -1234, 800},
                                           EquivalenceCase{"Narrow512Dual", 1, 512, true, -1000, 800},
                                           EquivalenceCase{"Narrow37DualFractionMinSNR", 1, 37, true, -1234, 25500},
                                           EquivalenceCase{"Narrow100SingleFractionMinSNR", 1, 100, false, -1001, 300}),
                         [](const ::testing::TestParamInfo<EquivalenceCase>& info) { return std::string(info.param.name); });

// Every 16-bit raw intensity, added to a window, for MinSNR values whose
// hundredths are exact in float (the frame processing then sums in float)
// and one whose are not: 64 windows of 1024 values each.
TEST(WindowEquivalenceAllValues, EveryRawIntensityAddsAsTheRulesGiveIt)
{
    for (int MinSNR : {-1000, 2500, -25, -1234}) {
        SCOPED_TRACE(MinSNR);
        memset(static_cast<void*>(&IC), 0, sizeof IC);
        memset(static_cast<void*>(&RDC), 0, sizeof RDC);
        RDC.PIVDR = ts::PIV_INT | ts::PIV_VAR;
        IC.HTotal = MAX_HEIGHTS;
        IC.Flags.dw = 1;
        IC.MinSNR = MinSNR;
        IC.MaxVar = 800;
        IC.DTime = 1000000;
        ASSERT_GT(SetFrameLayout(), 0);
        const size_t values = 2 * MAX_HEIGHTS;
        std::vector<uint16_t> zero(values, 0), D(values);
        for (size_t i = 0; i < values; i++)
            D[i] = (uint16_t)(i * 64);
        const ts::SrvinetFields status;
        const ReferenceScale sc = Scale(MinSNR, 800, false);
        int mismatches = 0;
        for (uint32_t first = 0; first < 65536; first += values) {
            std::vector<uint16_t> I(values);
            for (size_t i = 0; i < values; i++)
                I[i] = (uint16_t)(first + i);
            AVERAGING avg;
            InitAveraging(&avg);
            ReferenceWindow ref;
            const std::vector<uint16_t>* frames[2] = {&zero, &I};
            for (int f = 0; f < 2; f++) {
                std::string body = ts::Body16(*frames[f], D, status);
                memcpy(Buf, body.data(), body.size());
                ProcessFrame(&avg, 1e30f, DefaultSettings());
                ReferenceFrame(&ref, sc, f == 0, 2, MAX_HEIGHTS, *frames[f], D);
            }
            mismatches += Mismatches("frame processing", avg, ref, 2, MAX_HEIGHTS);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
