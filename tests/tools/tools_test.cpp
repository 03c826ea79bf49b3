// Black-box runs of envprobe, beacon-lit and beacon-dark against the
// simulated U12 driver, whose device is a state file in a temporary folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "process.h"

extern char **environ;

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

// A tool's whole output when it finds no device (result code 2): envprobe
// prints its line of NaN fields and reports each input it could not read; a
// beacon prints nothing and reports the outputs it could not drive.
struct Unplugged {
    const char *program;
    const char *out;
    const char *err;
};
const Unplugged ENVPROBE_UNPLUGGED = {ENVPROBE_PATH, "    nan     nan     nan\n",
                                      "envprobe: EAnalogIn on channel 5 failed with result code 2\n"
                                      "envprobe: EAnalogIn on channel 6 failed with result code 2\n"
                                      "envprobe: EAnalogIn on channel 7 failed with result code 2\n"};
const Unplugged BEACON_LIT_UNPLUGGED = {
    BEACON_LIT_PATH, "",
    "beacon-lit: EAnalogOut to 5.0 V failed with result code 2, warning signal not switched on\n"};
const Unplugged BEACON_DARK_UNPLUGGED = {
    BEACON_DARK_PATH, "",
    "beacon-dark: EAnalogOut to 0.0 V failed with result code 2, warning signal not switched off\n"};

// Runs the tool in dir with the device at statePath, as RunProgram does,
// and expects its output of an unplugged device and the exit status 0.
void ExpectUnplugged(const ts::TempDir &dir, const Unplugged &u, const std::string &statePath)
{
    SCOPED_TRACE(u.program);
    const RunResult r = RunProgram(dir, u.program, {}, statePath);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, u.out);
    EXPECT_EQ(r.err, u.err);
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

// Standard output on a full device: the reading cannot be written, and one
// line on standard error says so; the exit status stays 0.
TEST_F(U12Tools, EnvprobeSaysWhenItsLineCannotBeWritten)
{
    ASSERT_EQ(ts::WriteFile(StatePath(), "AI5 2.9815\nAI6 0.8\nAI7 3.9\n"), 0);
    const std::string cmd = std::string("exec '") + ENVPROBE_PATH + "' >/dev/full";
    const RunResult r = RunProgram(dir_, "/bin/sh", {"-c", cmd}, StatePath());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "envprobe: cannot write the reading to standard output: No space left on device\n");
}

// A driver that writes a voltage and then fails the read: what it left is
// no measurement, and its field prints as nan, as for an unplugged device.
TEST_F(U12Tools, FailedReadPrintsNanWhateverTheDriverLeft)
{
    const RunResult r = RunProgram(dir_, ENVPROBE_PATH, {}, StatePath(),
                                   {ts::SetEnv("LD_LIBRARY_PATH", LEFTOVER_DRIVER_DIR)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " 25.000     nan     nan\n");
    EXPECT_EQ(r.err, "envprobe: EAnalogIn on channel 6 failed with result code 2\n"
                     "envprobe: EAnalogIn on channel 7 failed with result code 2\n");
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
        for (const Unplugged &u : {ENVPROBE_UNPLUGGED, BEACON_LIT_UNPLUGGED, BEACON_DARK_UNPLUGGED})
            ExpectUnplugged(dir_, u, statePath);
        EXPECT_TRUE(ts::FileNames(dir_.path()).empty()) << "the tools created a state file";
    }
}

// Asking for the help or the version prints it and leaves the outputs as
// they are, wherever the option stands among ignored arguments.
TEST_F(U12Tools, HelpAndVersionPrintTheirTextAndTouchNoOutput)
{
    const std::string version = std::string(" ") + STATION_VERSION + " (U12 driver: simulated)\n";
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::string out;  // the whole output, or its first line for the help
    };
    const Case cases[] = {
        {ENVPROBE_PATH, {"--version"}, "envprobe" + version},
        {ENVPROBE_PATH, {"-h", "--version"}, "envprobe" + version},
        {BEACON_LIT_PATH, {"--version"}, "beacon-lit" + version},
        {BEACON_DARK_PATH, {"off", "--version"}, "beacon-dark" + version},
        {BEACON_LIT_PATH, {"-h"}, "Usage: beacon-lit [-h | --help | --version]\n"},
        {BEACON_LIT_PATH, {"--help"}, "Usage: beacon-lit [-h | --help | --version]\n"},
        {BEACON_LIT_PATH, {"on", "--help", "--version"}, "Usage: beacon-lit [-h | --help | --version]\n"},
        {BEACON_DARK_PATH, {"-h"}, "Usage: beacon-dark [-h | --help | --version]\n"},
        {BEACON_DARK_PATH, {"--help"}, "Usage: beacon-dark [-h | --help | --version]\n"},
    };
    const std::string state = "AI5 2.9815\nAO0 1.2500\nAO1 3.5000\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " " << testing::PrintToString(c.args));
        ASSERT_EQ(ts::WriteFile(StatePath(), state), 0);
        const RunResult r = Run(c.program, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
        if (c.out.compare(0, 6, "Usage:") == 0)
            EXPECT_NE(r.out.find("\n  -h, --help  this text\n"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ts::ReadFile(StatePath()), state);
        EXPECT_EQ(ts::FileNames(dir_.path()), std::vector<std::string>{"u12.state"});
    }
}

// Whatever stands at the state path, only a regular file of at most 65536
// bytes is read: anything else is an unplugged device, reported as such,
// and left as it was. A symbolic link too, even to a good state file: the
// output setting would replace the link by a file of its own.
TEST_F(U12Tools, StateThatIsNoSmallRegularFileIsAnUnpluggedDevice)
{
    const std::string good = dir_.File("good.state");
    const std::string goodText = "AI5 2.9815\nAI6 0.8\nAI7 3.9\nAO0 0.0000\nAO1 0.0000\n";
    ASSERT_EQ(ts::WriteFile(good, goodText), 0);
    const std::string link = dir_.File("link.state");
    ASSERT_EQ(symlink("good.state", link.c_str()), 0);
    const std::string fifo = dir_.File("u12.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir_.File("large.state");
    const std::string pairs = "AI5 2.9815\nAI6 0.8\nAI7 3.9\n";
    ASSERT_EQ(ts::WriteFile(large, "#" + std::string(65537 - pairs.size() - 2, 'x') + "\n" + pairs), 0);
    const std::string largeText = ts::ReadFile(large);
    ASSERT_EQ(largeText.size(), 65537u);
    for (const std::string &path : {std::string("/dev/zero"), fifo, dir_.path(), large, link}) {
        SCOPED_TRACE(path);
        ExpectUnplugged(dir_, ENVPROBE_UNPLUGGED, path);
        ExpectUnplugged(dir_, BEACON_LIT_UNPLUGGED, path);
        EXPECT_EQ(ts::FileNames(dir_.path()),
                  (std::vector<std::string>{"good.state", "large.state", "link.state", "u12.fifo"}));
    }
    EXPECT_EQ(ts::ReadFile(large), largeText);
    EXPECT_EQ(ts::ReadFile(good), goodText);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

// ---- standard descriptors closed at start ----------------------------------

// A tool started with some of the descriptors 0, 1 and 2 closed and one of
// the others on a pipe that is full before the tool starts: the tool's first
// write there waits until the test drains the pipe, and while it waits the
// test sees where the closed descriptors lead.
struct HeldRun {
    std::vector<std::string> targets;  // per closed descriptor, "" for none
    int status = -1;                   // as ts::ExitCode tells it
    std::string held;                  // what the tool wrote to the pipe
};

// Writes to the pipe until a write would wait; the number of bytes written.
std::size_t FillPipe(int writeEnd)
{
    const std::string block(4096, '.');
    std::size_t filled = 0;
    if (fcntl(writeEnd, F_SETFL, O_NONBLOCK) != 0)
        return 0;
    for (const std::size_t chunk : {block.size(), std::size_t{1}}) {
        ssize_t n;
        while ((n = write(writeEnd, block.data(), chunk)) > 0)
            filled += static_cast<std::size_t>(n);
    }
    // The tool shares this file status: its writes must wait, not fail.
    return fcntl(writeEnd, F_SETFL, 0) == 0 ? filled : 0;
}

// What /proc says descriptor fd of pid is; "" when it is closed.
std::string DescriptorTarget(pid_t pid, int fd)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// The test's environment with U12SIM_STATE set to statePath.
std::vector<std::string> ToolEnvironment(const std::string &statePath)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "U12SIM_STATE=", 13) != 0)
            env.push_back(*e);
    env.push_back("U12SIM_STATE=" + statePath);
    return env;
}

std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Everything from fd until its writers close it, for up to timeoutMs;
// false when the time ran out.
bool DrainUntilClosed(int fd, int timeoutMs, std::string *text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n > 0)
            text->append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            return false;
    }
}

HeldRun RunHeld(const char *program, const std::vector<int> &closed, int heldFd,
                const std::string &statePath)
{
    HeldRun run;
    int held[2];
    int exec[2];  // closed by the exec; a failed exec writes its errno
    if (pipe2(held, O_CLOEXEC) != 0)
        return run;
    if (pipe2(exec, O_CLOEXEC) != 0) {
        close(held[0]);
        close(held[1]);
        return run;
    }
    const std::size_t filled = FillPipe(held[1]);
    std::vector<std::string> args = {program};
    std::vector<std::string> env = ToolEnvironment(statePath);
    std::vector<char *> argv = Pointers(args);
    std::vector<char *> envp = Pointers(env);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = filled > 0 && devNull >= 0 ? fork() : -1;
    if (pid == 0) {
        for (int fd = 0; fd <= 2; ++fd)
            dup2(fd == heldFd ? held[1] : devNull, fd);
        for (const int fd : closed)
            close(fd);
        execve(program, argv.data(), envp.data());
        const int err = errno;
        (void)!write(exec[1], &err, sizeof err);
        _exit(127);
    }
    close(held[1]);
    close(exec[1]);
    if (devNull >= 0)
        close(devNull);
    int err = 0;
    const bool started = pid > 0 && read(exec[0], &err, sizeof err) == 0;
    close(exec[0]);
    if (started) {
        // The tool opens its descriptors first thing; give a slow machine
        // time, and go on without them when they never come. Before the
        // tool's main runs, the loader (and a sanitizer's start-up) may hold
        // a library open at a closed number for a moment: only /dev/null
        // ends the wait.
        for (int waited = 0; waited < 5000; waited += 10) {
            bool all = true;
            for (const int fd : closed)
                all = all && DescriptorTarget(pid, fd) == "/dev/null";
            if (all)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const int fd : closed)
            run.targets.push_back(DescriptorTarget(pid, fd));
    }
    std::string text;
    const bool drained = DrainUntilClosed(held[0], 5000, &text);
    close(held[0]);
    if (pid > 0) {
        if (!drained)
            kill(pid, SIGKILL);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && drained)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (text.size() >= filled)
        run.held = text.substr(filled);
    return run;
}

// Each of 0, 1 and 2 that is closed at start is /dev/null while the tool
// runs, so nothing it prints goes into a file the driver opened at that
// number. The driver opens the state file on every call, and the state
// file stays as it was.
TEST_F(U12Tools, ClosedStandardDescriptorsAreOpenedOntoDevNull)
{
    const std::string valid = "AI5 2.9815\nAI6 0.8\nAI7 3.9\n";
    const std::string malformed = "AI5 2.9815\nAI6 wet\n";  // read, then refused
    struct Case {
        const char *program;
        std::vector<int> closed;
        int held;
        const std::string &state;
        const char *heldText;
    };
    const Case cases[] = {
        {ENVPROBE_PATH, {1}, 2, malformed, ENVPROBE_UNPLUGGED.err},
        {ENVPROBE_PATH, {0, 2}, 1, valid, " 25.000   0.000 100.000\n"},
        {BEACON_LIT_PATH, {0, 1}, 2, malformed, BEACON_LIT_UNPLUGGED.err},
        {BEACON_DARK_PATH, {1}, 2, malformed, BEACON_DARK_UNPLUGGED.err},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " closed " << testing::PrintToString(c.closed));
        ASSERT_EQ(ts::WriteFile(StatePath(), c.state), 0);
        const HeldRun run = RunHeld(c.program, c.closed, c.held, StatePath());
        EXPECT_EQ(run.targets, std::vector<std::string>(c.closed.size(), "/dev/null"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.held, c.heldText);
        EXPECT_EQ(ts::ReadFile(StatePath()), c.state);
        EXPECT_EQ(ts::FileNames(dir_.path()), std::vector<std::string>{"u12.state"});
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
