// Black-box runs of envprobe, beacon-lit and beacon-dark against the
// simulated U12 driver, whose device is a state file in a temporary folder.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

struct RunResult {
    int status;  // as ts::ExitCode tells it: 0 for a clean exit
    std::string out;
    std::string err;
};

// Runs program with args in dir, bounded to five seconds; U12SIM_STATE is
// statePath, or unset when statePath is empty.
RunResult RunProgram(const ts::TempDir &dir, const std::string &program,
                     const std::vector<std::string> &args, const std::string &statePath,
                     const std::vector<ts::EnvVar> &env = {})
{
    std::vector<ts::EnvVar> all = env;
    all.push_back(statePath.empty() ? ts::UnsetEnv("U12SIM_STATE")
                                    : ts::SetEnv("U12SIM_STATE", statePath));
    const ts::RunResult r = ts::RunProcess(program, args, all, dir.path(), 5000);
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
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string StatePath() const { return dir_.File("u12.state"); }
    RunResult Run(const char *program, const std::vector<std::string> &args = {})
    {
        return RunProgram(dir_, program, args, StatePath());
    }

    ts::TempDir dir_{"u12test."};
};

TEST_F(U12Tools, EnvprobePrintsTemperatureAndBothHumidities)
{
    // T = V * 100 - 273.15, H = (V / 5 - 0.16) / 0.0062, worked by hand:
    // 2.9815 V -> 25; 0.8 V -> 0; 3.9 V -> 100; 2.35 V -> 50;
    // 5 V -> 0.84 / 0.0062 = 135.4839; 0 V -> -273.15 and -25.8065;
    // 2.7315 V (just below as a float) -> -0.000009;
    // 1.00018251 V -> 6.4575003 in double, printed 6.458; the same steps in
    // single precision give 6.4574995, printed 6.457.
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
        {"AI5 2.9815\nAI6 1.00018251\nAI7 1.00018251\n", {}, " 25.000   6.458   6.458\n"},
        {"AI5 2.9815\nAI6 0.8\nAI7 3.9\n", {"-h", "AI5", "0"}, " 25.000   0.000 100.000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(ts::WriteFile(StatePath(), c.state), 0);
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
    ASSERT_EQ(ts::WriteFile(StatePath(), inputs + "AO0 1.2500\nAO1 3.5000\n"), 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.program) + " " + (s.args.empty() ? "" : s.args[0]));
        const RunResult r = Run(s.program, s.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string state = ts::ReadFile(StatePath());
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

        EXPECT_TRUE(ts::FileNames(dir_.path()).empty()) << "the tools created a state file";
    }
}

// The path with symbolic links and "." or ".." resolved; empty when it does
// not exist.
std::string RealPath(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

std::string DirOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// The entries of the RUNPATH line of "readelf -d" output, empty ones kept;
// nothing when there is no such line.
std::vector<std::string> RunPathEntries(const std::string &dynamic)
{
    const std::string key = "(RUNPATH)            Library runpath: [";
    const std::size_t at = dynamic.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    const std::string path = dynamic.substr(from, dynamic.find(']', from) - from);
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path.find(':', start);
        entries.push_back(path.substr(start, colon - start));
        if (colon == std::string::npos)
            return entries;
        start = colon + 1;
    }
}

// What the loader takes for liblabjack.so when program starts in dir: the
// path from its "liblabjack.so => path (address)" line of a trace run
// (LD_TRACE_LOADED_OBJECTS, as ldd does it: nothing of the program runs),
// "not found", or "" when there is no such line.
std::string LoadedDriver(const ts::TempDir &dir, const std::string &program)
{
    const RunResult r =
        RunProgram(dir, program, {}, "", {ts::SetEnv("LD_TRACE_LOADED_OBJECTS", "1")});
    const std::string key = "liblabjack.so => ";
    const std::size_t at = r.out.find(key);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size();
    const std::string found = r.out.substr(from, r.out.find_first_of(" \n", from) - from);
    return found == "not" ? "not found" : found;
}

const char *const kTools[] = {ENVPROBE_PATH, BEACON_LIT_PATH, BEACON_DARK_PATH};

// The tools need liblabjack.so at start-up, find the build's copy through
// RUNPATH, and load nothing by name. No entry of the run path is empty: the
// loader would take an empty one as the working directory.
TEST(U12ToolsLinkage, NeedDriverAtStartUpAndLoadNothingByName)
{
    ts::TempDir dir("u12test.");
    ASSERT_FALSE(dir.path().empty());
    const std::string driverDir = RealPath(U12SIM_DIR);
    ASSERT_FALSE(driverDir.empty());
    for (const char *program : kTools) {
        SCOPED_TRACE(program);
        const RunResult dynamic = RunProgram(dir, READELF_PATH, {"-d", "-W", program}, "");
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("(NEEDED)             Shared library: [liblabjack.so]"),
                  std::string::npos) << dynamic.out;
        EXPECT_EQ(dynamic.out.find("(RPATH)"), std::string::npos) << dynamic.out;

        const std::vector<std::string> entries = RunPathEntries(dynamic.out);
        ASSERT_FALSE(entries.empty()) << dynamic.out;
        for (const std::string &entry : entries)
            EXPECT_FALSE(entry.empty()) << "empty entry in the run path\n" << dynamic.out;
        // The first entry, $ORIGIN read as the program's folder, is where
        // the build keeps the simulated driver.
        std::string first = entries[0];
        if (first.compare(0, 7, "$ORIGIN") == 0)
            first = DirOf(program) + first.substr(7);
        EXPECT_EQ(RealPath(first), driverDir) << dynamic.out;

        const RunResult symbols = RunProgram(dir, READELF_PATH, {"--dyn-syms", "-W", program}, "");
        ASSERT_EQ(symbols.status, 0) << symbols.err;
        EXPECT_NE(symbols.out.find(" EAnalog"), std::string::npos) << symbols.out;
        EXPECT_EQ(symbols.out.find(" dlopen"), std::string::npos) << symbols.out;
    }
}

// A liblabjack.so in the folder a tool is started in is never taken: not by
// the built tool, which takes the build's driver, and not by a copy of the
// tool in a folder with no driver beside it, which finds none.
TEST(U12ToolsLinkage, DriverInTheWorkingFolderIsNotLoaded)
{
    ts::TempDir dir("u12test.");
    ASSERT_FALSE(dir.path().empty());
    const std::string driver = ts::ReadFile(std::string(U12SIM_DIR) + "/liblabjack.so");
    ASSERT_FALSE(driver.empty());
    ASSERT_EQ(ts::WriteFile(dir.File("liblabjack.so"), driver, 0755), 0);
    const std::string strayDriver = RealPath(dir.File("liblabjack.so"));
    const std::string buildDriver = RealPath(std::string(U12SIM_DIR) + "/liblabjack.so");

    ts::TempDir elsewhere("u12test.");
    ASSERT_FALSE(elsewhere.path().empty());
    for (const char *program : kTools) {
        SCOPED_TRACE(program);
        const std::string built = LoadedDriver(dir, program);
        ASSERT_FALSE(built.empty()) << "no trace line for liblabjack.so";
        EXPECT_EQ(RealPath(built), buildDriver) << built;

        const std::string copy = elsewhere.File("tool");
        ASSERT_EQ(ts::WriteFile(copy, ts::ReadFile(program), 0755), 0);
        const std::string copied = LoadedDriver(dir, copy);
        ASSERT_FALSE(copied.empty()) << "no trace line for liblabjack.so";
        EXPECT_NE(RealPath(copied), strayDriver) << copied;
        EXPECT_NE(copied, "liblabjack.so");
    }
}

}  // namespace
