// The attenuator decision and the switch watch, in the process: levels that
// are no measurement, the thresholds as settings, and the episodes of a
// switch on a clock the test steps.
//
// Frames as in the averaging tests: 16-bit values, MaxVar 6553500. With all
// raw values 0 every height is below the noise, its AmpQ is MinSNR / 100
// exactly, and the level is MinSNR / 100 + dB(NPw1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "attndecision.h"
#include "attnprogram.h"
#include "attnwatch.h"
#include "averaging.h"
#include "files.h"
#include "frame_fixture.h"
#include "messages.h"
#include "switchwatch.h"

namespace {

const int32_t T = 1000000000;

using Lines = std::vector<std::string>;

// Descriptor 2 into a file of the test's folder until Finish.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path)
    {
        fflush(stderr);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved_ = dup(2);
        if (fd >= 0 && saved_ >= 0)
            dup2(fd, 2);
        if (fd >= 0)
            close(fd);
    }
    ~StderrCapture() { Finish(); }
    std::string Finish()
    {
        if (saved_ < 0)
            return text_;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        text_ = ts::ReadFile(path_);
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    int saved_ = -1;
};

class Decision : public FrameTest {
protected:
    // A quiet frame of htotal heights at att, alone in its window.
    Lines Report(int minsnr, DWORD htotal, int att, float npw1)
    {
        IC.MinSNR = minsnr;
        IC.HTotal = htotal;
        IC.Flags.dw = 0;
        IC.att_val = (signed char)att;
        int len = SetFrameLayout();
        EXPECT_GT(len, 0);
        std::string body = std::string((size_t)len - 68, '\0') + ts::SrvinetBytes(ts::StatusBlock(T, 20.0f, npw1));
        memcpy(Buf, body.data(), body.size());
        StderrCapture err(dir.File("err.txt"));
        ts::StdoutCapture cap;
        ProcessFrame(&avg, 0.0f, settings);
        std::string out = cap.Finish();
        errors = ts::SplitLines(err.Finish());
        return ts::SplitLines(out);
    }
    void ClearLogs()
    {
        remove(on_log.c_str());
        remove(off_log.c_str());
    }

    Lines errors; // standard error of the last report
};

// dB's floor of -250 for a noise power at or below 1e-25, and the search's
// start of -1000 when no height was searched or none rose above it, are no
// levels: at attenuation 10 each would start the switch-out program. The
// report prints as it is, then one line says why nothing was switched.
TEST_F(Decision, LevelsThatAreNoMeasurementSwitchNothing)
{
    const std::string floor_line = "Attenuator not switched: noise power at or below the floor of dB";
    struct Case {
        const char* what;
        int minsnr;
        DWORD htotal;
        float npw1;
        const char* channel; // the report's channel part
        const char* agc;
        const char* said;    // nullptr: the switch-out program starts
        LEVEL_REFUSAL cause;
    } cases[] = {
        {"noise power 0", 4000, 8, 0.0f, "AmpQ1:40.00@3 BeatFac:0.00", "agc( maxAmp^2=40.00 + -250.00, att=10)",
         floor_line.c_str(), REFUSAL_NOISE_FLOOR},
        {"noise power -1", 4000, 8, -1.0f, "AmpQ1:40.00@3 BeatFac:0.00", "agc( maxAmp^2=40.00 + -250.00, att=10)",
         floor_line.c_str(), REFUSAL_NOISE_FLOOR},
        {"noise power 1e-30", 4000, 8, 1e-30f, "AmpQ1:40.00@3 BeatFac:0.00", "agc( maxAmp^2=40.00 + -250.00, att=10)",
         floor_line.c_str(), REFUSAL_NOISE_FLOOR},
        {"five heights", 4000, 5, 1e5f, "AmpQ1:-1000.00@-1 BeatFac:-999.00", "agc( maxAmp^2=-1000.00 + 50.00, att=10)",
         "Attenuator not switched: no height searched", REFUSAL_NO_HEIGHT},
        {"no height above -1000", -200000, 8, 1e5f, "AmpQ1:-1000.00@-1 BeatFac:-999.00",
         "agc( maxAmp^2=-1000.00 + 50.00, att=10)",
         "Attenuator not switched: no height above the search's start of -1000 dB", REFUSAL_NO_HEIGHT_ABOVE},
        // A weak noise power above the bound is one: level 40 - 240 = -200.
        {"noise power 1e-24", 4000, 8, 1e-24f, "AmpQ1:40.00@3 BeatFac:0.00", "agc( maxAmp^2=40.00 + -240.00, att=10)",
         nullptr, REFUSAL_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLogs();
        long before = c.cause == REFUSAL_NONE ? 0 : RunCounts.not_switched[c.cause];
        Lines out = Report(c.minsnr, c.htotal, 10, c.npw1);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[2].substr(out[2].find("AmpQ1:")), c.channel);
        EXPECT_EQ(out[3], c.agc);
        if (c.said != nullptr) {
            Lines expected(out.begin(), out.begin() + 4);
            expected.push_back(c.said);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(Starts(off_log), 0);
            EXPECT_EQ(errors, Lines());
            EXPECT_EQ(RunCounts.not_switched[c.cause], before + 1);
        } else {
            EXPECT_EQ(out.size(), 4u);
            EXPECT_EQ(Starts(off_log), 1);
        }
        EXPECT_EQ(Starts(on_log), 0);
    }
}

// A finite noise power with an echo quality that is not finite (an infinite
// intensity at one height) gives a level that is no measurement either: an
// infinity would switch in at 0 dB, minus infinity out at 10 dB. The
// decision refuses it, and carrying it out says why and starts nothing.
TEST_F(Decision, LevelThatIsNotFiniteIsRefusedWhateverTheNoisePower)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float maxAmpQ;
        int att;
    } cases[] = {
        {"infinity at 0 dB", inf, 0},
        {"minus infinity at 10 dB", -inf, 10},
        {"NaN at 10 dB", nan, 10},
    };
    LEVEL_THRESHOLDS t = {83.0, 68.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLogs();
        LEVEL_REPORT r = {};
        r.frames = 1;
        r.NPw1 = r.NPw2 = 1000.0f;
        r.channels = 1;
        r.searched = true;
        r.ch[0] = CHANNEL_RESULT{c.maxAmpQ, 0.0f, 4};
        r.NPw1_dB = 30.0f;
        r.level = r.NPw1_dB + c.maxAmpQ;
        r.operating = true;
        r.att_val = c.att;
        r.level_moments = true;
        r.last_tm = T;
        ATTN_DECISION d = DecideAttenuator(r, t);
        EXPECT_EQ(d.action, ATTN_REFUSED);
        EXPECT_EQ(d.refusal, REFUSAL_NOT_FINITE);
        long before = RunCounts.not_switched[REFUSAL_NOT_FINITE];
        ts::StdoutCapture cap;
        CarryOut(r, d, settings);
        EXPECT_EQ(ts::SplitLines(cap.Finish()), Lines({"Attenuator not switched: noise power or level not finite"}));
        EXPECT_EQ(RunCounts.not_switched[REFUSAL_NOT_FINITE], before + 1);
        EXPECT_EQ(Starts(on_log) + Starts(off_log), 0);
    }
}

// The thresholds from the settings; the comparisons stay strict: in above
// ATTNWATCH_LEVEL_IN at 0 dB, out below ATTNWATCH_LEVEL_OUT at 10 dB. A
// level of MinSNR / 100 + 20 (NPw1 100).
TEST_F(Decision, ThresholdsFromTheSettings)
{
    struct Case {
        const char* in;  // nullptr: unset, 83
        const char* out; // nullptr: unset, 68
        int minsnr, att;
        int on, off;
    } cases[] = {
        {nullptr, nullptr, 6301, 0, 1, 0}, {"90", nullptr, 6301, 0, 0, 0},    {"85.5", nullptr, 6560, 0, 1, 0},
        {"85.7", nullptr, 6560, 0, 0, 0},  {"83", nullptr, 6300, 0, 0, 0},    {"82.99", nullptr, 6300, 0, 1, 0},
        {nullptr, nullptr, 4799, 10, 0, 1}, {nullptr, "70", 4900, 10, 0, 1},  {nullptr, "69", 4900, 10, 0, 0},
        {nullptr, "68", 4800, 10, 0, 0},   {nullptr, "68.01", 4800, 10, 0, 1}, {"-5", "-15.5", 6300, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in ? c.in : "-") + " " + (c.out ? c.out : "-") + " at " + std::to_string(c.minsnr));
        ClearLogs();
        settings.level.in = c.in ? strtod(c.in, nullptr) : DefaultSettings().level.in;
        settings.level.out = c.out ? strtod(c.out, nullptr) : DefaultSettings().level.out;
        Lines out = Report(c.minsnr, 8, c.att, 100.0f);
        EXPECT_EQ(out.size(), 4u);
        EXPECT_EQ(Starts(on_log), c.on);
        EXPECT_EQ(Starts(off_log), c.off);
    }
}

// The notice before a start names the threshold in force.
TEST_F(Decision, NoticeNamesTheThresholdInForce)
{
    settings.level.in = 85.5;
    Report(6560, 8, 0, 100.0f);
    EXPECT_EQ(errors, Lines({"attnwatch: starting switch-in program " + dir.File("on") +
                             ": level 85.60 dB above 85.50 dB at attenuation 0 dB"}));
    settings.level.out = 70;
    Report(4900, 8, 10, 100.0f);
    EXPECT_EQ(errors, Lines({"attnwatch: starting switch-out program " + dir.File("off") +
                             ": level 69.00 dB below 70.00 dB at attenuation 10 dB"}));
}

// An attenuator program that writes on the client's standard output comes
// after everything the client wrote before it started, also what is still
// short of its newline (and so held by a line-buffered stream).
TEST_F(Decision, ClientOutputGoesBeforeTheProgramsOwn)
{
    ASSERT_EQ(ts::WriteFile(dir.File("talk"), "#!/bin/sh\necho 'program line'\n", 0755), 0);
    ts::StdoutCapture cap;
    std::cout << "agc( maxAmp^2=56.00 + 30.00, att=0)\n";
    printf("unfinished ");
    StartAttnProgram(dir.File("talk").c_str(), settings.attn_timeout_s);
    EXPECT_EQ(cap.Finish(), "agc( maxAmp^2=56.00 + 30.00, att=0)\nunfinished program line\n");
}

// Windows dropped without a report, counted by cause.
TEST_F(Decision, DroppedWindowsAreCountedByCause)
{
    IC.MinSNR = 0;
    auto frame = [&](DWORD htotal, int att, int32_t tm) {
        IC.HTotal = htotal;
        IC.att_val = (signed char)att;
        int len = SetFrameLayout();
        ASSERT_GT(len, 0);
        std::string body = std::string((size_t)len - 68, '\0') + ts::SrvinetBytes(ts::StatusBlock(tm, 0.0f, 1.0f));
        memcpy(Buf, body.data(), body.size());
        ts::StdoutCapture cap;
        ProcessFrame(&avg, 100.0f, settings);
    };
    frame(8, 0, T);
    frame(8, 10, T + 1);   // another attenuation
    frame(12, 10, T + 2);  // another layout
    frame(12, 10, T - 50); // time back
    frame(12, 10, T - 49); // kept
    EXPECT_EQ(RunCounts.windows_dropped[DROP_ATTENUATION], 1);
    EXPECT_EQ(RunCounts.windows_dropped[DROP_LAYOUT], 1);
    EXPECT_EQ(RunCounts.windows_dropped[DROP_TIME_BACK], 1);
    EXPECT_EQ(avg.nAve, 2);
    ResetRun(settings);
    EXPECT_EQ(RunCounts.windows_dropped[DROP_LAYOUT], 0);
}

// The episodes of a switch on a clock the test steps; the wait 60 s.
class SwitchWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetOperatorTag(ATTNWATCH_TAG);
        ResetRun(DefaultSettings());
    }
    // Runs f with standard error captured; returns its lines.
    template <typename F> Lines Said(F f)
    {
        StderrCapture err(dir.File("err.txt"));
        f();
        return ts::SplitLines(err.Finish());
    }
    ts::TempDir dir;
};

const char STILL_1[] = "attnwatch: attenuator still 0 dB after the switch-in program ran 1 times; check the switch and its wiring";

TEST_F(SwitchWatch, NotTakenIsSaidOnceWhenTheWaitHasPassed)
{
    Lines said = Said([] {
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 100.0);
        SwitchWatchAttenuationAt(0, 159.9); // a frame at the old attenuation
    });
    EXPECT_EQ(said, Lines());
    said = Said([] { SwitchWatchAttenuationAt(0, 160.0); });
    EXPECT_EQ(said, Lines({STILL_1}));
    // Once per episode, however many frames and starts follow.
    said = Said([] {
        SwitchWatchAttenuationAt(0, 170.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 171.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 300.0);
        SwitchWatchAttenuationAt(0, 400.0);
    });
    EXPECT_EQ(said, Lines());
    SWITCH_EPISODE e = SwitchWatchEpisode();
    EXPECT_TRUE(e.open);
    EXPECT_TRUE(e.not_taken_said);
    EXPECT_EQ(e.starts, 3);
    EXPECT_EQ(RunCounts.switches_not_taken, 1);
    said = Said([] { SwitchWatchAttenuationAt(10, 401.0); });
    EXPECT_EQ(said, Lines({"attnwatch: attenuator now 10 dB after the switch-in program ran 3 times"}));
    EXPECT_FALSE(SwitchWatchEpisode().open);
    EXPECT_EQ(RunCounts.programs_started[SWITCH_DIR_IN], 3);
    EXPECT_EQ(RunCounts.programs_started[SWITCH_DIR_OUT], 0);
    EXPECT_EQ(RunCounts.switch_episodes, 1);
}

// The wait counts from the first start of the episode, not from the latest:
// starts at every report must not push the warning away.
TEST_F(SwitchWatch, WaitCountsFromTheFirstStart)
{
    Lines said = Said([] {
        for (int s = 0; s <= 60; s += 10)
            SwitchWatchProgramStartingAt(SWITCH_DIR_OUT, 10, 1000.0 + s);
    });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "attnwatch: attenuator still 10 dB after the switch-out program ran 6 times; check the switch "
                       "and its wiring");
}

// A switch that takes within the wait is said by no line of the watch; the
// next start opens a new episode with its own count and wait.
TEST_F(SwitchWatch, SwitchThatTakesInTimeSaysNothing)
{
    Lines said = Said([] {
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 0.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 30.0);
        SwitchWatchAttenuationAt(10, 59.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_OUT, 10, 500.0);
        SwitchWatchAttenuationAt(10, 559.0);
        SwitchWatchAttenuationAt(0, 561.0);
        SwitchWatchRunEndedAt(1000.0);
    });
    EXPECT_EQ(said, Lines());
    EXPECT_EQ(RunCounts.switch_episodes, 2);
    EXPECT_EQ(RunCounts.switches_not_taken, 0);
    EXPECT_EQ(RunCounts.programs_started[SWITCH_DIR_IN], 2);
    EXPECT_EQ(RunCounts.programs_started[SWITCH_DIR_OUT], 1);
}

// At the run's end an open episode is said once more after its warning, or
// instead of it when the wait has passed since the last look; one still
// within its wait is not.
TEST_F(SwitchWatch, RunEndWithAnOpenEpisode)
{
    struct Case {
        const char* what;
        bool frame_after_wait; // a frame came after the wait: the warning was said
        double end_s;
        Lines said;
    } cases[] = {
        {"warned", true, 200.0,
         {STILL_1, "attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 1 times"}},
        {"wait passed unseen", false, 61.0,
         {"attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 1 times"}},
        {"within the wait", false, 59.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetRun(DefaultSettings());
        Lines said = Said([&] {
            SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 0.0);
            if (c.frame_after_wait)
                SwitchWatchAttenuationAt(0, 100.0);
            SwitchWatchRunEndedAt(c.end_s);
        });
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(RunCounts.switches_not_taken, c.said.empty() ? 0 : 1);
    }
}

// Starts whose program could not be started are counted apart: the
// warning, the run's end and the late change say how many of the starts
// did not start and how many ran, and the counts of the direction keep
// them; a program that ran at every start gets the wiring's line.
TEST_F(SwitchWatch, ProgramsThatDidNotStart)
{
    const std::string not_started = "attnwatch: the switch-out program did not start (1 of 2 tries) and the "
                                    "attenuator is still 10 dB; check the program's path and rights";
    Lines said = Said([] {
        SwitchWatchProgramStartingAt(SWITCH_DIR_OUT, 10, 0.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_OUT, 10, 10.0);
        SwitchWatchProgramNotStarted(SWITCH_DIR_OUT);
        SwitchWatchAttenuationAt(10, 60.0);
        SwitchWatchProgramStartingAt(SWITCH_DIR_OUT, 10, 70.0);
        SwitchWatchProgramNotStarted(SWITCH_DIR_OUT);
        SwitchWatchRunEndedAt(80.0);
    });
    EXPECT_EQ(said, Lines({not_started, "attnwatch: run ended with the switch-out program not started (2 of 3 tries) "
                                        "and the attenuator still 10 dB"}));
    EXPECT_EQ(RunCounts.programs_started[SWITCH_DIR_OUT], 3);
    EXPECT_EQ(RunCounts.programs_not_started[SWITCH_DIR_OUT], 2);
    EXPECT_EQ(RunCounts.programs_not_started[SWITCH_DIR_IN], 0);
    EXPECT_EQ(RunCounts.switches_not_taken, 1);

    ResetRun(DefaultSettings());
    said = Said([] {
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 0.0);
        SwitchWatchProgramNotStarted(SWITCH_DIR_IN);
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 70.0);
        SwitchWatchAttenuationAt(10, 71.0);
    });
    EXPECT_EQ(said, Lines({"attnwatch: the switch-in program did not start (1 of 1 tries) and the attenuator is still "
                           "0 dB; check the program's path and rights",
                           "attnwatch: attenuator now 10 dB after the switch-in program ran 1 times"}));
}

// ATTNWATCH_SWITCH_WAIT in decimal seconds.
TEST_F(SwitchWatch, WaitFromTheSetting)
{
    CLIENT_SETTINGS s = DefaultSettings();
    s.switch_wait_s = 2.5;
    ResetRun(s);
    Lines said = Said([] {
        SwitchWatchProgramStartingAt(SWITCH_DIR_IN, 0, 10.0);
        SwitchWatchAttenuationAt(0, 12.4);
    });
    EXPECT_EQ(said, Lines());
    said = Said([] { SwitchWatchAttenuationAt(0, 12.5); });
    EXPECT_EQ(said, Lines({STILL_1}));
}

} // namespace
