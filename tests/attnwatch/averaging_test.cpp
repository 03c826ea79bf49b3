// The averaging window, the level report and the attenuator decision.
//
// Frames are built with 16-bit values (8-bit where said), MinSNR -1000 and
// MaxVar 6553500, so that a raw variance v is v m/s exactly and a raw
// intensity r is -10 + r * 120/65535 dB: 32768 gives 50.0009155, 16384
// 20.0004578, 65535 110.0. The figures below are worked from the formulas:
// AmpQ = 0.6 * dB(mean variance / 0.1) + mean intensity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "averaging.h"
#include "report.h"
#include "files.h"
#include "frame_fixture.h"
#include "messages.h"

namespace {

const int32_t T = 1000000000; // "Sun Sep  9 01:46:40 2001" in UTC
const char* const T_TEXT = "Sun Sep  9 01:46:40 2001";

struct Heights {
    std::vector<uint16_t> I; // channel 1 then channel 2
    std::vector<uint16_t> D;
};

// All heights at raw intensity 0 (below the noise) and variance 0.
Heights Quiet(size_t values)
{
    return Heights{std::vector<uint16_t>(values, 0), std::vector<uint16_t>(values, 0)};
}

class Averaging : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        IC.MinSNR = -1000;
    }
    void Layout(DWORD htotal, bool dual, int att)
    {
        IC.HTotal = htotal;
        IC.Flags.dw = dual ? 1 : 0;
        IC.att_val = (signed char)att;
        len = SetFrameLayout();
        ASSERT_GT(len, 0);
    }
    // Loads a frame into Buf and runs the frame processing; returns what it
    // printed.
    std::string Frame(const Heights& h, const ts::SrvinetFields& si, float aveT)
    {
        return Process(ts::Body16(h.I, h.D, si), aveT);
    }
    std::string Process(const std::string& body, float aveT)
    {
        EXPECT_EQ((int)body.size(), len);
        memcpy(Buf, body.data(), body.size());
        ts::StdoutCapture cap;
        ProcessFrame(&avg, aveT, settings);
        return cap.Finish();
    }
    // A frame of the layout in force whose raw values are all 0.
    std::string QuietFrame(const ts::SrvinetFields& si, float aveT)
    {
        return Process(std::string((size_t)len - 68, '\0') + ts::SrvinetBytes(si), aveT);
    }
    int len = 0;
};

std::vector<std::string> Lines(const std::string& s)
{
    return ts::SplitLines(s);
}

TEST_F(Averaging, DualPolarizationReport)
{
    Layout(8, true, 0);
    Heights h = Quiet(16);
    // Channel 1: heights 2 and 6 would win but lie outside the search (3..5).
    h.I[2] = 65535, h.D[2] = 10;
    h.I[4] = 32768, h.D[4] = 1;  // 0.6 * 10 + 50.0009 = 56.0009
    h.I[5] = 16384, h.D[5] = 10; // 0.6 * 20 + 20.0005 = 32.0005
    h.I[6] = 65535, h.D[6] = 10;
    // Channel 2: a tie at heights 3 and 4, the lower one is printed.
    h.I[8 + 3] = 32768, h.D[8 + 3] = 1;
    h.I[8 + 4] = 32768, h.D[8 + 4] = 1;
    std::string out = Frame(h, ts::StatusBlock(T, 20.0f, 100.0f), 0.0f);
    std::vector<std::string> expected = {
        "",
        T_TEXT,
        "NPw1:100.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:56.00@4 BeatFac:10.00 AmpQ2:56.00@3",
        "agc( maxAmp^2=56.00 + 20.00, att=0)", // CurLev 76.0009: nothing to switch
    };
    EXPECT_EQ(Lines(out), expected);
    EXPECT_EQ(avg.nAve, 0);
    EXPECT_EQ(Starts(on_log) + Starts(off_log), 0);
}

TEST_F(Averaging, SinglePolarizationAveragesTheWindow)
{
    Layout(8, false, 0);
    Heights h = Quiet(8);
    h.I[4] = 32768, h.D[4] = 1;
    EXPECT_EQ(Frame(h, ts::StatusBlock(T, 20.0f, 100.0f), 10.0f), "");
    EXPECT_EQ(avg.nAve, 1);
    h.I[4] = 16384, h.D[4] = 3;
    ts::SrvinetFields last = ts::StatusBlock(T + 9, 20.0f, 300.0f);
    last.NPw2 = 4.0f;
    last.CPw1 = 7.5f;
    // Means: intensity 35.0007, variance 2 m/s, so 0.6 * dB(20) + 35.0007.
    std::vector<std::string> expected = {
        "",
        "Sun Sep  9 01:46:49 2001",
        "NPw1:200.0 NPw2:3.0 CPw1:7.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:42.81@4 BeatFac:13.01",
        "agc( maxAmp^2=42.81 + 23.01, att=0)",
    };
    EXPECT_EQ(Lines(Frame(h, last, 10.0f)), expected);
    EXPECT_EQ(avg.nAve, 0);
}

TEST_F(Averaging, WindowSpansTheFramesOwnTime)
{
    // DTime 1.5 s: the window begins at T - 1 and reports at T + 9.
    Layout(8, false, 0);
    Heights h = Quiet(8);
    EXPECT_EQ(Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), 10.0f), "");
    EXPECT_EQ(Frame(h, ts::StatusBlock(T + 8, 0.0f, 1.0f), 10.0f), "");
    EXPECT_EQ(avg.nAve, 2);
    EXPECT_EQ(avg.AveBeginT, (double)(T - 1));
    EXPECT_EQ(Lines(Frame(h, ts::StatusBlock(T + 9, 0.0f, 1.0f), 10.0f)).size(), 3u);
    EXPECT_EQ(avg.nAve, 0);
    // With aveT 0 or up to the dwell, each frame reports alone.
    for (float aveT : {0.0f, 1.0f}) {
        EXPECT_EQ(Lines(Frame(h, ts::StatusBlock(T + 20, 0.0f, 1.0f), aveT)).size(), 3u);
        EXPECT_EQ(avg.nAve, 0);
    }
}

TEST_F(Averaging, FractionalAveragingTime)
{
    // The window begins at T - 1; aveT is not rounded to whole seconds:
    // 9.5 reports at T + 9 (not T + 8), 10.5 at T + 10 (not T + 9).
    struct Case {
        float aveT;
        int32_t quiet, reports; // offsets from T
    } cases[] = {{9.5f, 8, 9}, {10.5f, 9, 10}};
    Layout(8, false, 0);
    Heights h = Quiet(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aveT);
        ASSERT_EQ(avg.nAve, 0);
        EXPECT_EQ(Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), c.aveT), "");
        EXPECT_EQ(Frame(h, ts::StatusBlock(T + c.quiet, 0.0f, 1.0f), c.aveT), "");
        EXPECT_EQ(Lines(Frame(h, ts::StatusBlock(T + c.reports, 0.0f, 1.0f), c.aveT)).size(), 3u);
    }
}

// HTotal 100, two channels, a window of two frames: the search covers
// heights 3 to 97 of each channel, so the stronger echoes at 2 and 98 are
// not seen, and channel 2 is averaged at its own indexes (100 + k).
TEST_F(Averaging, SearchCoversHeightsThreeToHTotalMinusThree)
{
    Layout(100, true, 0);
    Heights h = Quiet(200);
    h.I[2] = 65535, h.D[2] = 10;        // 110 + 0.6 * 20, outside
    h.I[3] = 32768, h.D[3] = 1;         // 50.0009 + 0.6 * 10 = 56.0009
    h.I[100 + 97] = 16384, h.D[100 + 97] = 1;
    h.I[100 + 98] = 65535, h.D[100 + 98] = 10; // outside
    EXPECT_EQ(Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), 10.0f), "");
    // Channel 2, height 97: intensities 20.0005 and 80.0014 average to
    // 50.0009, variances 1 and 3 m/s to 2: 0.6 * dB(20) + 50.0009 = 57.8071.
    h.I[100 + 97] = 49152, h.D[100 + 97] = 3;
    std::vector<std::string> expected = {
        "",
        "Sun Sep  9 01:46:49 2001",
        "NPw1:2.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:56.00@3 BeatFac:10.00 AmpQ2:57.81@97",
    };
    EXPECT_EQ(Lines(Frame(h, ts::StatusBlock(T + 9, 0.0f, 3.0f), 10.0f)), expected);
}

// MinSNR -1234: the noise floor -12.34 has no exact float. In the second
// frame a raw intensity of 1 (-12.3382 dB) is above it, so its variance of
// 5 m/s counts: mean variance (0.1 + 5) / 2 = 2.55, mean intensity
// -12.3391, AmpQ 0.6 * dB(25.5) - 12.3391 = 8.4392 - 12.3391 = -3.90.
TEST_F(Averaging, LaterFramesAgainstAnInexactNoiseFloor)
{
    IC.MinSNR = -1234;
    Layout(8, false, 0);
    Heights h = Quiet(8);
    EXPECT_EQ(Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), 10.0f), "");
    h.I[5] = 1, h.D[5] = 5;
    std::vector<std::string> expected = {
        "",
        "Sun Sep  9 01:46:49 2001",
        "NPw1:2.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:-3.90@5 BeatFac:14.07",
    };
    EXPECT_EQ(Lines(Frame(h, ts::StatusBlock(T + 9, 0.0f, 3.0f), 10.0f)), expected);
}

TEST_F(Averaging, FloorsOfTheVariance)
{
    Layout(8, false, 0);
    Heights h = Quiet(8);
    h.I[4] = 32768; // above the noise with variance 0
    Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), 10.0f);
    EXPECT_EQ(avg.AveR[0][4], 0.0f); // the first frame is not floored
    EXPECT_EQ(avg.AveR[0][3], 0.1f); // below the noise
    EXPECT_EQ(avg.AveI[0][3], -10.0f);
    Frame(h, ts::StatusBlock(T + 1, 0.0f, 1.0f), 10.0f);
    EXPECT_EQ(avg.AveR[0][4], 0.1f);
    EXPECT_EQ(avg.AveR[0][3], 0.2f);
    EXPECT_EQ(avg.AveI[0][4], 100.0018311f);
}

TEST_F(Averaging, FewHeightsSearchNothing)
{
    for (DWORD htotal : {0u, 5u}) {
        SCOPED_TRACE(htotal);
        Layout(htotal, true, 0);
        std::vector<std::string> lines = Lines(Frame(Quiet(2 * htotal), ts::StatusBlock(T, 5.0f, 1.0f), 0.0f));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "NPw1:1.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:-1000.00@-1 BeatFac:-999.00 "
                            "AmpQ2:-1000.00@-1");
    }
}

// With every intensity below the noise each height has AmpQ = MinSNR / 100
// exactly, so the level is MinSNR / 100 + dB(NPw1).
TEST_F(Averaging, AttenuatorThresholds)
{
    struct Case {
        const char* what;
        int minsnr;
        int att;
        float tpow, npw1;
        const char* agc; // nullptr: no attenuator line
        int on, off;
    } cases[] = {
        {"level 93 at 0 switches in", 6300, 0, 20.0f, 1000.0f, "agc( maxAmp^2=63.00 + 30.00, att=0)", 1, 0},
        {"level exactly 83 at 0", 6300, 0, 20.0f, 100.0f, "agc( maxAmp^2=63.00 + 20.00, att=0)", 0, 0},
        {"level 83.01 at 0 switches in", 6301, 0, 20.0f, 100.0f, "agc( maxAmp^2=63.01 + 20.00, att=0)", 1, 0},
        {"level 58 at 10 switches out", 4800, 10, 20.0f, 10.0f, "agc( maxAmp^2=48.00 + 10.00, att=10)", 0, 1},
        {"level exactly 68 at 10", 4800, 10, 20.0f, 100.0f, "agc( maxAmp^2=48.00 + 20.00, att=10)", 0, 0},
        {"level 67.99 at 10 switches out", 4799, 10, 20.0f, 100.0f, "agc( maxAmp^2=47.99 + 20.00, att=10)", 0, 1},
        {"level 93 at 10 stays", 6300, 10, 20.0f, 1000.0f, "agc( maxAmp^2=63.00 + 30.00, att=10)", 0, 0},
        {"level 58 at 0 stays", 4800, 0, 20.0f, 10.0f, "agc( maxAmp^2=48.00 + 10.00, att=0)", 0, 0},
        {"attenuation 5 never switches", 6300, 5, 20.0f, 1000.0f, "agc( maxAmp^2=63.00 + 30.00, att=5)", 0, 0},
        {"attenuation 5 low level", 100, 5, 20.0f, 1.0f, "agc( maxAmp^2=1.00 + 0.00, att=5)", 0, 0},
        {"TPow exactly 10 is not operating", 6300, 0, 10.0f, 1000.0f, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IC.MinSNR = c.minsnr;
        Layout(8, false, c.att);
        remove(on_log.c_str());
        remove(off_log.c_str());
        std::vector<std::string> lines = Lines(Frame(Quiet(8), ts::StatusBlock(T, c.tpow, c.npw1), 0.0f));
        ASSERT_EQ(lines.size(), c.agc ? 4u : 3u);
        if (c.agc) {
            EXPECT_EQ(lines[3], c.agc);
        }
        EXPECT_EQ(Starts(on_log), c.on);
        EXPECT_EQ(Starts(off_log), c.off);
        EXPECT_EQ(avg.nAve, 0); // the report closes the window either way
    }
}

TEST_F(Averaging, ChangedAttenuationDropsTheWindow)
{
    Layout(8, false, 0);
    Heights h = Quiet(8);
    h.I[4] = 32768, h.D[4] = 1;
    Frame(h, ts::StatusBlock(T, 20.0f, 100.0f), 10.0f);
    // A new parameter block with the same attenuation keeps the window.
    Layout(8, false, 0);
    EXPECT_EQ(Frame(h, ts::StatusBlock(T + 1, 20.0f, 100.0f), 10.0f), "");
    EXPECT_EQ(avg.nAve, 2);
    // Another attenuation drops it without a report and opens a new one.
    Layout(8, false, 10);
    h.I[4] = 16384;
    EXPECT_EQ(Frame(h, ts::StatusBlock(T + 2, 20.0f, 100.0f), 10.0f), "");
    EXPECT_EQ(avg.nAve, 1);
    EXPECT_EQ(avg.att_val, 10);
    EXPECT_EQ(avg.AveI[0][4], 20.0004578f);
    EXPECT_EQ(avg.AveBeginT, (double)(T + 1));
}

TEST_F(Averaging, StatusBlockAtAnOddOffset)
{
    // 8-bit values with velocity: the status block begins at byte 27.
    RDC.PIVDR = 1 | ts::PIV_INT | ts::PIV_VEL | ts::PIV_VAR;
    IC.MaxVar = 25500; // 8-bit variance raw v is v m/s
    Layout(9, false, 0);
    ASSERT_EQ(len, 27 + 68);
    std::vector<uint8_t> I(9, 0), V(9, 0xEE), D(9, 0);
    I[3] = 170, D[3] = 1;   // 70 dB, 0.6 * 10 + 70 = 76
    std::string body = ts::Body8(I, V, D, ts::StatusBlock(T, 20.0f, 1000.0f));
    memcpy(Buf, body.data(), body.size());
    ts::StdoutCapture cap;
    ProcessFrame(&avg, 0.0f, settings);
    std::vector<std::string> expected = {
        "",
        T_TEXT,
        "NPw1:1000.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:76.00@3 BeatFac:10.00",
        "agc( maxAmp^2=76.00 + 30.00, att=0)",
    };
    EXPECT_EQ(Lines(cap.Finish()), expected);
    EXPECT_EQ(Starts(on_log), 1);
}

TEST_F(Averaging, MissingProgramIsReportedAndTheRunGoesOn)
{
    std::string missing = dir.File("no-such-program");
    settings.attn_on = missing.c_str();
    IC.MinSNR = 6300;
    Layout(8, false, 0);
    std::vector<std::string> lines = Lines(Frame(Quiet(8), ts::StatusBlock(T, 20.0f, 1000.0f), 0.0f));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "agc( maxAmp^2=63.00 + 30.00, att=0)");
    EXPECT_EQ(lines[4].find(" CRITICAL ERROR.    CODE: 2"), 26u) << lines[4];
    EXPECT_EQ(lines[5], "Can not start attenuator program <" + missing + ">");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(avg.nAve, 0);
    // The next report tries again.
    EXPECT_EQ(Lines(Frame(Quiet(8), ts::StatusBlock(T + 1, 20.0f, 1000.0f), 0.0f)).size(), 7u);
}

// Without intensity or variance in the echo, the values the averaging reads
// are other moments or the status block: the report is made as ever, but
// the attenuator is not switched. With all raw values 0 the level would be
// 63 + 30 = 93 dB, above the threshold.
TEST_F(Averaging, GrantWithoutALevelMomentSwitchesNothing)
{
    struct Case {
        const char* what;
        DWORD pivdr;
    } cases[] = {
        {"variance only", ts::PIV_VAR},
        {"intensity only", ts::PIV_INT},
        {"intensity and velocity", ts::PIV_INT | ts::PIV_VEL},
        {"nothing but the spectrum", ts::PIV_RAW},
    };
    IC.MinSNR = 6300;
    IC.SizeFFT = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(on_log.c_str());
        RDC.PIVDR = c.pivdr;
        Layout(8, false, 0);
        std::vector<std::string> lines = Lines(QuietFrame(ts::StatusBlock(T, 20.0f, 1000.0f), 0.0f));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "NPw1:1000.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:63.00@3 BeatFac:0.00");
        EXPECT_EQ(lines[3], "agc( maxAmp^2=63.00 + 30.00, att=0)");
        EXPECT_EQ(Starts(on_log), 0);
        EXPECT_EQ(avg.nAve, 0);
    }
    // With both granted again the same frame switches.
    remove(on_log.c_str());
    RDC.PIVDR = ts::PIV_INT | ts::PIV_VAR;
    Layout(8, false, 0);
    EXPECT_EQ(Lines(QuietFrame(ts::StatusBlock(T, 20.0f, 1000.0f), 0.0f)).size(), 4u);
    EXPECT_EQ(Starts(on_log), 1);
}

// A NaN or an infinity among the noise powers, or sums that overflow, give
// a window noise power that is not finite: the report is printed as it is,
// then one line says why nothing was switched. dB of a NaN is -250, which
// would switch out at 10 dB; an infinity would switch in at 0 dB.
TEST_F(Averaging, NonFiniteNoisePowerSwitchesNothing)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int att;
        float first, second; // NPw1 of the window's two frames
        const char* agc;
    } cases[] = {
        {"NaN at 10 dB", 10, 1000.0f, nan, "agc( maxAmp^2=63.00 + -250.00, att=10)"},
        {"NaN at 0 dB", 0, nan, 1000.0f, "agc( maxAmp^2=63.00 + -250.00, att=0)"},
        {"infinity at 0 dB", 0, inf, 1000.0f, "agc( maxAmp^2=63.00 + inf, att=0)"},
        {"minus infinity at 10 dB", 10, -inf, 1000.0f, "agc( maxAmp^2=63.00 + -250.00, att=10)"},
        {"sum overflows at 0 dB", 0, 3e38f, 3e38f, "agc( maxAmp^2=63.00 + inf, att=0)"},
    };
    IC.MinSNR = 6300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(on_log.c_str());
        remove(off_log.c_str());
        Layout(8, false, c.att);
        EXPECT_EQ(QuietFrame(ts::StatusBlock(T, 20.0f, c.first), 10.0f), "");
        std::vector<std::string> lines = Lines(QuietFrame(ts::StatusBlock(T + 9, 20.0f, c.second), 10.0f));
        EXPECT_EQ(Starts(on_log) + Starts(off_log), 0);
        EXPECT_EQ(avg.nAve, 0);
        lines.resize(5);
        EXPECT_EQ(lines[3], c.agc);
        EXPECT_EQ(lines[4], "Attenuator not switched: noise power or level not finite");
    }
}

// A new parameter block that changes the heights, the channels, the value
// width or the moments granted drops the open window; one that changes
// nothing of these keeps it, also when the velocity comes along.
TEST_F(Averaging, LayoutChangeDropsTheWindow)
{
    struct Layout_ {
        DWORD pivdr, htotal;
        bool dual;
    };
    const DWORD IV = ts::PIV_INT | ts::PIV_VAR;
    struct Case {
        const char* what;
        Layout_ before, after;
        int nAve; // after the second frame
    } cases[] = {
        {"same layout", {IV, 8, false}, {IV, 8, false}, 2},
        {"velocity as well", {IV, 8, false}, {IV | ts::PIV_VEL, 8, false}, 2},
        {"more heights", {IV, 8, false}, {IV, 12, false}, 1},
        {"fewer heights", {IV, 12, false}, {IV, 8, false}, 1},
        {"second channel", {IV, 8, false}, {IV, 8, true}, 1},
        {"8-bit values", {IV, 8, false}, {1 | IV, 8, false}, 1},
        {"variance granted again", {ts::PIV_INT, 8, false}, {IV, 8, false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InitAveraging(&avg);
        RDC.PIVDR = c.before.pivdr;
        Layout(c.before.htotal, c.before.dual, 0);
        QuietFrame(ts::StatusBlock(T, 20.0f, 100.0f), 10.0f);
        RDC.PIVDR = c.after.pivdr;
        Layout(c.after.htotal, c.after.dual, 0);
        EXPECT_EQ(QuietFrame(ts::StatusBlock(T + 1, 20.0f, 100.0f), 10.0f), "");
        EXPECT_EQ(avg.nAve, c.nAve);
        EXPECT_EQ(avg.AveBeginT, (double)(c.nAve == 1 ? T : T - 1));
    }
}

// Heights that a smaller layout does not cover keep the sums of an earlier
// window; a window that grows back to them must not report those sums.
TEST_F(Averaging, SumsOfAnEarlierWindowNeverReport)
{
    Layout(100, false, 0);
    Heights h = Quiet(100);
    h.I[50] = 65535, h.D[50] = 10; // 110 + 0.6 * 20 = 122
    Frame(h, ts::StatusBlock(T, 0.0f, 1.0f), 0.0f); // reported and closed
    Layout(8, false, 0);
    EXPECT_EQ(QuietFrame(ts::StatusBlock(T + 1, 0.0f, 1.0f), 10.0f), "");
    Layout(100, false, 0);
    std::vector<std::string> lines = Lines(Frame(Quiet(100), ts::StatusBlock(T + 12, 0.0f, 1.0f), 0.0f));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "NPw1:1.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:-10.00@3 BeatFac:0.00");
}

// Radar time before the window's beginning (the server's clock set back)
// drops the window and opens a new one with that frame; time at or after
// the beginning, if before the first frame, keeps it.
TEST_F(Averaging, RadarTimeSteppingBackReopensTheWindow)
{
    struct Case {
        int32_t second; // the next frame's time, from T (the window begins at T - 1)
        int nAve;
    } cases[] = {{-3600, 1}, {-2, 1}, {-1, 2}, {0, 2}, {5, 2}};
    Layout(8, false, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        InitAveraging(&avg);
        QuietFrame(ts::StatusBlock(T, 0.0f, 1.0f), 10.0f);
        EXPECT_EQ(QuietFrame(ts::StatusBlock(T + c.second, 0.0f, 1.0f), 10.0f), "");
        EXPECT_EQ(avg.nAve, c.nAve);
        EXPECT_EQ(avg.AveBeginT, (double)(c.nAve == 1 ? T + c.second - 1 : T - 1));
    }
    // The reopened window reports aveT after its own beginning.
    EXPECT_EQ(QuietFrame(ts::StatusBlock(T - 3600, 0.0f, 1.0f), 10.0f), "");
    EXPECT_EQ(avg.nAve, 1);
    EXPECT_EQ(Lines(QuietFrame(ts::StatusBlock(T - 3600 + 9, 0.0f, 1.0f), 10.0f)).size(), 3u);
}

} // namespace
