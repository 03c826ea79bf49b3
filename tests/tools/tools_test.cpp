// Black-box runs of envprobe, beacon-lit and beacon-dark against the
// simulated U12 driver, whose device is a state file in a temporary folder.

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "process.h"

namespace {

struct RunResult {
    int status;  // as ts::ExitCode tells it: 0 for a clean exit
    std::string out;
    std::string err;
};

// Runs program with args in dir, bounded to five seconds; U12SIM_STATE is
// statePath, or unset when statePath is empty.
RunResult RunProgram(const TempDir &dir, const char *program, const std::vector<std::string> &args,
                     const std::string &statePath)
{
    const ts::EnvVar state =
        statePath.empty() ? ts::UnsetEnv("U12SIM_STATE") : ts::SetEnv("U12SIM_STATE", statePath);
    const ts::RunResult r = ts::RunProcess(program, args, {state}, dir.Path(), 5000);
    return RunResult{ts::ExitCode(r), r.out, r.err};
}

// Value of an "AOn volts" line of the state file; NaN when there is none.
double OutputVolts(const std::string &state, const char *name)
{
    const std::string key = std::string("\n") + name + " ";
    const std::size_t at = ("\n" + state).find(key);
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(state.c_str() + at + key.size() - 1, nullptr);
}

class U12Tools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Made()); }

    std::string StatePath() const { return dir_.File("u12.state"); }
    RunResult Run(const char *program, const std::vector<std::string> &args = {})
    {
        return RunProgram(dir_, program, args, StatePath());
    }

    TempDir dir_;
};

TEST_F(U12Tools, EnvprobePrintsTemperatureAndBothHumidities)
{
    // T = V * 100 - 273.15, H = (V / 5 - 0.16) / 0.0062, worked by hand:
    // 2.9815 V -> 25; 0.8 V -> 0; 3.9 V -> 100; 2.35 V -> 50;
    // 5 V -> 0.84 / 0.0062 = 135.4839; 0 V -> -273.15 and -25.8065;
    // 2.7315 V (just below as a float) -> -0.000009.
    struct Case {
        const char *state;
        std::vector<std::string> args;
        const char *line;
    };
    const Case cases[] = {
        {"AI5 2.9815\nAI6 0.8\nAI7 3.9\n", {}, " 25.000   0.000 100.000\n"},
        {"AI5 2.9815\nAI6 2.35\nAI7 5.0\n", {}, " 25.000  50.000 135.484\n"},
        {"AI5 0\nAI6 0\nAI7 0\n", {}, "-273.150 -25.806 -25.806\n"},
        {"AI5 2.7315\nAI6 5\nAI7 2.35\n", {}, " -0.000 135.484  50.000\n"},
        {"AI5 2.9815\nAI6 0.8\nAI7 3.9\n", {"-h", "AI5", "0"}, " 25.000   0.000 100.000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(WriteFile(StatePath(), c.state));
        const RunResult r = Run(ENVPROBE_PATH, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(U12Tools, BeaconsSetBothOutputsWhateverTheirFormerState)
{
    struct Step {
        const char *program;
        std::vector<std::string> args;
        double volts;  // expected on AO0 and AO1 afterwards
    };
    const Step steps[] = {
        {BEACON_LIT_PATH, {}, 5.0},
        {BEACON_LIT_PATH, {}, 5.0},
        {BEACON_DARK_PATH, {}, 0.0},
        {BEACON_DARK_PATH, {"--lit", "5"}, 0.0},
        {BEACON_LIT_PATH, {"off"}, 5.0},
    };
    const std::string inputs = "# mast\nAI5 2.9815\n";
    ASSERT_TRUE(WriteFile(StatePath(), inputs + "AO0 1.2500\nAO1 3.5000\n"));
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.program) + " " + (s.args.empty() ? "" : s.args[0]));
        const RunResult r = Run(s.program, s.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string state = ReadFile(StatePath());
        EXPECT_EQ(OutputVolts(state, "AO0"), s.volts);
        EXPECT_EQ(OutputVolts(state, "AO1"), s.volts);
        EXPECT_EQ(state.compare(0, inputs.size(), inputs), 0) << state;
    }
}

TEST_F(U12Tools, UnpluggedDeviceGivesNanFieldsAndOneReportPerCall)
{
    const std::string missing = dir_.File("absent.state");
    for (const std::string &statePath : {missing, std::string()}) {
        SCOPED_TRACE(statePath.empty() ? "U12SIM_STATE unset" : "state file missing");
        RunResult r = RunProgram(dir_, ENVPROBE_PATH, {}, statePath);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "    nan     nan     nan\n");
        EXPECT_EQ(r.err,
                  "envprobe: EAnalogIn on channel 5 failed with result code 2\n"
                  "envprobe: EAnalogIn on channel 6 failed with result code 2\n"
                  "envprobe: EAnalogIn on channel 7 failed with result code 2\n");

        r = RunProgram(dir_, BEACON_LIT_PATH, {}, statePath);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "beacon-lit: EAnalogOut to 5.0 V failed with result code 2, "
                         "warning signal not switched on\n");

        r = RunProgram(dir_, BEACON_DARK_PATH, {}, statePath);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "beacon-dark: EAnalogOut to 0.0 V failed with result code 2, "
                         "warning signal not switched off\n");

        EXPECT_TRUE(dir_.Names().empty()) << "the tools created a state file";
    }
}

// The tools need liblabjack.so at start-up, find the build's copy through
// RUNPATH, and load nothing by name.
TEST(U12ToolsLinkage, NeedDriverAtStartUpAndLoadNothingByName)
{
    TempDir dir;
    ASSERT_TRUE(dir.Made());
    for (const char *program : {ENVPROBE_PATH, BEACON_LIT_PATH, BEACON_DARK_PATH}) {
        SCOPED_TRACE(program);
        const RunResult dynamic = RunProgram(dir, READELF_PATH, {"-d", "-W", program}, "");
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("(NEEDED)             Shared library: [liblabjack.so]"),
                  std::string::npos) << dynamic.out;
        EXPECT_NE(dynamic.out.find(std::string("(RUNPATH)            Library runpath: [") + U12SIM_DIR),
                  std::string::npos) << dynamic.out;

        const RunResult symbols = RunProgram(dir, READELF_PATH, {"--dyn-syms", "-W", program}, "");
        ASSERT_EQ(symbols.status, 0) << symbols.err;
        EXPECT_NE(symbols.out.find(" EAnalog"), std::string::npos) << symbols.out;
        EXPECT_EQ(symbols.out.find(" dlopen"), std::string::npos) << symbols.out;
    }
}

}  // namespace
