// attnwatch with radarsim and its real switch programs, radarsim-attn-on and
// radarsim-attn-off: every start is said, a switch that takes says nothing
// more, and one whose program cannot reach radarsim is recorded at every
// start and said not to have taken, once, and again at the run's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class SwitchRadarsim : public ::testing::Test {
protected:
    struct Run {
        Lines out, err;
        std::string events; // radarsim's log
    };

    // radarsim's level course 70 up to 90 dB over 300 s and back, dwell 1 s,
    // windows of 20 frames; the client's programs see control as radarsim's
    // control socket.
    Run RunClosedLoop(const std::string& control, const std::vector<ts::EnvVar>& extra, const char* speed)
    {
        Run r;
        ts::Process srv;
        EXPECT_EQ(srv.Start(RADARSIM_BIN,
                            {"--once", "--speed", speed, "--duration", "600", "--level-course", "70,90,600",
                             "--log-dir", ".", "--control", "ctl", "-1", "sim"},
                            {}, dir.path(), ts::OutputFiles{dir.File("radarsim.out"), dir.File("radarsim.err")}),
                  0);
        EXPECT_TRUE(ts::WaitForPath(dir.File("sim")));
        std::vector<ts::EnvVar> env = {ts::SetEnv("RADARSIM_CONTROL", control), ts::SetEnv("ATTNWATCH_ATTN_ON", SWITCH_ON_BIN),
                                       ts::SetEnv("ATTNWATCH_ATTN_OFF", SWITCH_OFF_BIN)};
        env.insert(env.end(), extra.begin(), extra.end());
        ts::Process cli;
        EXPECT_EQ(cli.Start(ATTNWATCH_BIN, {"-1", "sim", "20"}, env, dir.path(),
                            ts::OutputFiles{dir.File("attnwatch.out"), dir.File("attnwatch.err")}),
                  0);
        EXPECT_EQ(ts::ExitCode(cli.Wait(60000)), 0);
        EXPECT_EQ(ts::ExitCode(srv.Wait(10000)), 0);
        r.out = ts::SplitLines(ts::ReadFile(dir.File("attnwatch.out")));
        r.err = ts::SplitLines(ts::ReadFile(dir.File("attnwatch.err")));
        r.events = ts::ReadFile(dir.File("rdsrv.log"));
        return r;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            fprintf(stderr, "files kept in %s\n", dir.path().c_str());
            dir.Keep();
        }
    }

    ts::TempDir dir{"attnswsim"};
};

// The switch takes: a notice before each start, in then out, and nothing of
// the watch, though the wait is short.
TEST_F(SwitchRadarsim, SwitchThatTakesSaysOnlyItsStarts)
{
    Run r = RunClosedLoop("ctl", {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "2")}, "200");
    Lines in = ts::Starting(r.err, std::string("attnwatch: starting switch-in program ") + SWITCH_ON_BIN + ": level ");
    Lines out = ts::Starting(r.err, std::string("attnwatch: starting switch-out program ") + SWITCH_OFF_BIN + ": level ");
    ASSERT_FALSE(in.empty()) << ts::ReadFile(dir.File("attnwatch.err"));
    ASSERT_FALSE(out.empty());
    for (const std::string& l : in)
        EXPECT_TRUE(EndsWith(l, " dB above 83.00 dB at attenuation 0 dB")) << l;
    for (const std::string& l : out)
        EXPECT_TRUE(EndsWith(l, " dB below 68.00 dB at attenuation 10 dB")) << l;
    EXPECT_EQ(ts::Starting(r.err, "attnwatch: attenuator"), Lines());
    EXPECT_EQ(ts::Starting(r.err, "attnwatch: run ended with"), Lines());
    EXPECT_EQ(ts::Starting(r.out, "Attenuator program"), Lines());
    EXPECT_NE(r.events.find("Attenuator switched in"), std::string::npos);
    EXPECT_NE(r.events.find("Attenuator switched out"), std::string::npos);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), "Data: 468\tRetCode: 0");
}

// The programs look for radarsim at a socket that is not there: each start
// fails with exit status 1 and is recorded; the attenuation stays 0 dB; the
// warning comes once, and the run's end says it again with every start.
TEST_F(SwitchRadarsim, SwitchProgramThatCannotReachTheServer)
{
    Run r = RunClosedLoop("nosuch", {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0.3")}, "100");
    std::string notice = std::string("attnwatch: starting switch-in program ") + SWITCH_ON_BIN + ": level ";
    size_t starts = ts::Starting(r.err, notice).size();
    ASSERT_GE(starts, 2u) << ts::ReadFile(dir.File("attnwatch.err"));
    EXPECT_EQ(ts::Starting(r.err, "attnwatch: starting switch-out").size(), 0u);
    EXPECT_EQ(ts::Starting(r.err, std::string("attnwatch: attenuator program ") + SWITCH_ON_BIN + " exited with status 1").size(),
              starts);
    EXPECT_EQ(ts::Starting(r.out, std::string("Attenuator program exited with status 1 <") + SWITCH_ON_BIN + ">").size(),
              starts);
    Lines still = ts::Starting(r.err, "attnwatch: attenuator still 0 dB after the switch-in program ran ");
    ASSERT_EQ(still.size(), 1u);
    EXPECT_TRUE(EndsWith(still[0], " times; check the switch and its wiring")) << still[0];
    EXPECT_EQ(ts::Starting(r.err, "attnwatch: run ended with"),
              Lines({"attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran " +
                     std::to_string(starts) + " times"}));
    EXPECT_EQ(r.events.find("Attenuator switched"), std::string::npos);
    EXPECT_EQ(ts::Starting(r.out, "Attn: "), Lines({"Attn: 0"}));
}

} // namespace
