// The metrics file of attnwatch, as the node exporter reads it: written by
// real runs against the fake radar server, read back as Prometheus's text
// format. The values must be those the run printed; a reader must never see
// half a file; a write that fails is said once and changes nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;
using Samples = std::map<std::string, std::string>; // name{labels} -> value

const int32_t T = 1000000000; // 2001-09-09 01:46:40 UTC
const int RUN_TIMEOUT_MS = 30000;
const std::string LAST_METRIC = "attnwatch_switches_not_taken_total";

// Every sample the file must hold, with its labels.
const char* const ALL_SAMPLES[] = {
    "attnwatch_start_time_seconds",
    "attnwatch_metrics_written_timestamp_seconds",
    "attnwatch_registered",
    "attnwatch_suspended",
    "attnwatch_transmitting",
    "attnwatch_level_db",
    "attnwatch_attenuation_db",
    "attnwatch_level_in_threshold_db",
    "attnwatch_level_out_threshold_db",
    "attnwatch_last_frame_timestamp_seconds",
    "attnwatch_frames_total",
    "attnwatch_reports_total",
    "attnwatch_windows_dropped_total{cause=\"attenuation\"}",
    "attnwatch_windows_dropped_total{cause=\"layout\"}",
    "attnwatch_windows_dropped_total{cause=\"time_back\"}",
    "attnwatch_switch_programs_started_total{direction=\"in\"}",
    "attnwatch_switch_programs_started_total{direction=\"out\"}",
    "attnwatch_switch_programs_not_started_total{direction=\"in\"}",
    "attnwatch_switch_programs_not_started_total{direction=\"out\"}",
    "attnwatch_switches_not_taken_total",
};

// The family of a sample: its name without labels.
std::string FamilyOf(const std::string& key)
{
    return key.substr(0, key.find('{'));
}

// Reads the text as the exposition format has it: comment lines, then
// "name{labels} value" lines, each family's TYPE before its samples. Returns
// "" and fills samples, or what is wrong. A file that does not end with the
// newline of the last metric's line is cut.
std::string Parse(const std::string& text, Samples* samples)
{
    samples->clear();
    if (text.empty() || text.back() != '\n')
        return "does not end with a newline";
    std::set<std::string> typed;
    std::string last;
    for (const std::string& line : ts::SplitLines(text)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream in(line.substr(7));
            std::string name, type;
            in >> name >> type;
            if (type != "gauge" && type != "counter")
                return "unknown type in: " + line;
            typed.insert(name);
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0)
            continue;
        size_t labels_end = line.find('}');
        size_t space = line.find(' ', labels_end == std::string::npos ? 0 : labels_end);
        if (space == std::string::npos || space + 1 >= line.size())
            return "no value in: " + line;
        std::string key = line.substr(0, space);
        if (typed.count(FamilyOf(key)) == 0)
            return "no TYPE before: " + line;
        std::string value = line.substr(space + 1);
        char* end;
        strtod(value.c_str(), &end);
        if (*end != '\0')
            return "not a number in: " + line;
        (*samples)[key] = value;
        last = key;
    }
    if (last != LAST_METRIC)
        return "the last sample is " + last;
    for (const char* key : ALL_SAMPLES) {
        if (samples->count(key) == 0)
            return std::string("missing: ") + key;
    }
    return "";
}

double Value(const Samples& s, const std::string& key)
{
    auto it = s.find(key);
    if (it == s.end())
        return -12345.0;
    return strtod(it->second.c_str(), nullptr);
}

double WallNow()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// One channel, dwell 1 s, -10 dB noise floor.
std::string Param(uint32_t htotal, int att)
{
    ts::InitDcFields ic = ts::StationParams(htotal, false, att);
    ic.DTime = 1000000;
    return ts::ParamMessage(ic);
}

// All moments 0: every height below the noise, so the best echo quality is
// -10 dB and the level -10 + dB(npw1).
std::string Frame(uint32_t htotal, int32_t tm, float tpow, float npw1)
{
    std::vector<uint16_t> zeros(htotal, 0);
    return ts::DataMessage(ts::Body16(zeros, zeros, ts::StatusBlock(tm, tpow, npw1)));
}

std::vector<ts::Step> Registered(const std::string& data)
{
    return {ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer("Data client")),
            ts::Send(data), ts::Send("TRMNT...")};
}

// With aveT 2 and a dwell of 1 s a window reports on its second frame.
// Five reports, all transmitting:
//   1. level 90 at 0 dB: the switch-in program starts;
//   2. (new block at 10 dB) level 60: the switch-out program starts;
//   3. a window of one frame dropped by a block at 0 dB, then level 80;
//   4. a window dropped by a block of 12 heights, then level 80;
//   5. a window dropped by radar time set back 5 s, then level 80;
// then a suspension. 13 frames. The first block's attenuation differs from
// the client's start value -1 while no window is open: no drop.
std::string StationData()
{
    return Param(10, 0) + Frame(10, T, 20, 1e10f) + Frame(10, T + 1, 20, 1e10f) + //
           Param(10, 10) + Frame(10, T + 2, 20, 1e7f) + Frame(10, T + 3, 20, 1e7f) + //
           Frame(10, T + 4, 20, 1e9f) + Param(10, 0) + Frame(10, T + 5, 20, 1e9f) + Frame(10, T + 6, 20, 1e9f) +
           Frame(10, T + 7, 20, 1e9f) + Param(12, 0) + Frame(12, T + 8, 20, 1e9f) + Frame(12, T + 9, 20, 1e9f) +
           Frame(12, T + 10, 20, 1e9f) + Frame(12, T + 5, 20, 1e9f) + Frame(12, T + 6, 20, 1e9f) + //
           "SSPND...";
}

// The levels the attenuator lines printed, "agc( maxAmp^2=A + B, att=N)":
// A + B, and the attenuations N.
void PrintedLevels(const std::string& out, std::vector<double>* levels, std::vector<int>* atts)
{
    for (const std::string& line : ts::SplitLines(out)) {
        double a, b;
        int att;
        if (sscanf(line.c_str(), "agc( maxAmp^2=%lf + %lf, att=%d)", &a, &b, &att) == 3) {
            levels->push_back(a + b);
            atts->push_back(att);
        }
    }
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The operator's line of a failed write.
std::string LossLine(const std::string& path, const char* error)
{
    return "attnwatch: metrics file " + path + " not written: " + error +
           "; its values are stale until a later write succeeds";
}

class Metrics : public ::testing::Test {
protected:
    // A run with aveT against the local socket "rs" in the test's folder.
    ts::RunResult Run(const std::vector<ts::Step>& script, const std::vector<ts::EnvVar>& env,
                      const char* aveT = "2")
    {
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.local_path = dir.File("rs");
        EXPECT_EQ(server.Start(script, opt), 0);
        std::vector<ts::EnvVar> all = env;
        all.push_back(ts::SetEnv("TZ", "UTC"));
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "rs", aveT}, all, dir.path(), RUN_TIMEOUT_MS,
                                         "./attnwatch");
        ts::ServerResult sr = server.Finish();
        EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];
        EXPECT_TRUE(r.exited);
        return r;
    }

    // Switch programs that log their direction and run the shell command
    // extra (run in the test's folder).
    std::vector<ts::EnvVar> SwitchPrograms(const std::string& on_extra, const std::string& off_extra)
    {
        EXPECT_EQ(ts::WriteFile(dir.File("on.sh"), "#!/bin/sh\necho in >> programs.log\n" + on_extra + "\n", 0755),
                  0);
        EXPECT_EQ(ts::WriteFile(dir.File("off.sh"), "#!/bin/sh\necho out >> programs.log\n" + off_extra + "\n", 0755),
                  0);
        return {ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on.sh")),
                ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off.sh"))};
    }

    ts::TempDir dir{"metrics-"};
};

// What each switch program saw in the file while it ran (the file is written
// before it starts), and what the file says after the run, against what the
// run printed and what the script sent.
TEST_F(Metrics, ValuesEqualWhatTheRunPrinted)
{
    std::vector<ts::EnvVar> env = SwitchPrograms("cp \"$ATTNWATCH_METRICS_FILE\" seen-in.prom",
                                                 "cp \"$ATTNWATCH_METRICS_FILE\" seen-out.prom");
    std::string file = dir.File("attnwatch.prom");
    env.push_back(ts::SetEnv("ATTNWATCH_METRICS_FILE", file));
    double before = WallNow();
    ts::RunResult r = Run(Registered(StationData()), env);
    double after = WallNow();

    std::vector<double> levels;
    std::vector<int> atts;
    PrintedLevels(r.out, &levels, &atts);
    ASSERT_EQ(levels.size(), 5u) << r.out;
    EXPECT_EQ(ts::SplitLines(ts::ReadFile(dir.File("programs.log"))), (Lines{"in", "out"}));

    struct Seen {
        const char* file;
        size_t report; // the report whose decision started the program
        double in, out;
    } seen[] = {{"seen-in.prom", 0, 1, 0}, {"seen-out.prom", 1, 1, 1}};
    for (const Seen& c : seen) {
        SCOPED_TRACE(c.file);
        Samples s;
        ASSERT_EQ(Parse(ts::ReadFile(dir.File(c.file)), &s), "");
        EXPECT_NEAR(Value(s, "attnwatch_level_db"), levels[c.report], 0.0051);
        EXPECT_EQ(Value(s, "attnwatch_attenuation_db"), atts[c.report]);
        EXPECT_EQ(Value(s, "attnwatch_reports_total"), c.report + 1);
        EXPECT_EQ(Value(s, "attnwatch_frames_total"), 2 * (c.report + 1));
        EXPECT_EQ(Value(s, "attnwatch_last_frame_timestamp_seconds"), T + 1 + 2 * (double)c.report);
        EXPECT_EQ(Value(s, "attnwatch_transmitting"), 1);
        EXPECT_EQ(Value(s, "attnwatch_registered"), 1);
        EXPECT_EQ(Value(s, "attnwatch_switch_programs_started_total{direction=\"in\"}"), c.in);
        EXPECT_EQ(Value(s, "attnwatch_switch_programs_started_total{direction=\"out\"}"), c.out);
    }

    Samples s;
    std::string text = ts::ReadFile(file);
    ASSERT_EQ(Parse(text, &s), "") << text;
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), (double)CountOf(r.out, "GRS:"));
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), 5);
    EXPECT_EQ(Value(s, "attnwatch_frames_total"), 13);
    EXPECT_EQ(Value(s, "attnwatch_windows_dropped_total{cause=\"attenuation\"}"), 1);
    EXPECT_EQ(Value(s, "attnwatch_windows_dropped_total{cause=\"layout\"}"), 1);
    EXPECT_EQ(Value(s, "attnwatch_windows_dropped_total{cause=\"time_back\"}"), 1);
    EXPECT_EQ(Value(s, "attnwatch_switch_programs_started_total{direction=\"in\"}"), 1);
    EXPECT_EQ(Value(s, "attnwatch_switch_programs_started_total{direction=\"out\"}"), 1);
    EXPECT_EQ(Value(s, "attnwatch_switches_not_taken_total"), 0);
    EXPECT_EQ(Value(s, "attnwatch_attenuation_db"), atts.back());
    EXPECT_EQ(Value(s, "attnwatch_last_frame_timestamp_seconds"), T + 6);
    EXPECT_EQ(Value(s, "attnwatch_level_in_threshold_db"), 83);
    EXPECT_EQ(Value(s, "attnwatch_level_out_threshold_db"), 68);
    // The run has ended after a suspension: nothing current is left.
    EXPECT_EQ(Value(s, "attnwatch_registered"), 0);
    EXPECT_EQ(Value(s, "attnwatch_suspended"), 1);
    EXPECT_EQ(Value(s, "attnwatch_transmitting"), 0);
    EXPECT_TRUE(std::isnan(Value(s, "attnwatch_level_db")));
    double start = Value(s, "attnwatch_start_time_seconds");
    double written = Value(s, "attnwatch_metrics_written_timestamp_seconds");
    EXPECT_LE(before - 0.001, start);
    EXPECT_LE(start, written);
    EXPECT_LE(written, after + 0.001);
    EXPECT_NE(text.find("\nattnwatch_info{version=\""), std::string::npos);
    EXPECT_NE(text.find("\",host=\"rs\",port=\"-1\"} 1\n"), std::string::npos) << text;
}

// Label values escaped as the format says; an idle report's level is NaN;
// a run without the setting, or with it empty, writes nothing, nor does a
// refused command line.
TEST_F(Metrics, IdleLevelEscapedLabelsAndNoFileWithoutTheSetting)
{
    std::string file = dir.File("attnwatch.prom");
    Run(Registered(Param(10, 0) + Frame(10, T, 5, 1e9f) + Frame(10, T + 1, 5, 1e9f)),
        {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)});
    Samples s;
    ASSERT_EQ(Parse(ts::ReadFile(file), &s), "");
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), 1);
    EXPECT_EQ(Value(s, "attnwatch_transmitting"), 0);
    EXPECT_TRUE(std::isnan(Value(s, "attnwatch_level_db")));

    // A host no server listens on: the run ends at the connection, and the
    // end of the run writes the file, readable by the node exporter's
    // account whatever the client's umask.
    ts::RunResult r =
        ts::RunProcess("/bin/sh", {"-c", "umask 077; exec \"$0\" \"$@\"", ATTNWATCH_BIN, "-1", "a\"b\\c\nd", "2"},
                       {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)}, dir.path(), RUN_TIMEOUT_MS);
    EXPECT_NE(r.out.find("Connection failed!"), std::string::npos) << r.out;
    std::string text = ts::ReadFile(file);
    ASSERT_EQ(Parse(text, &s), "") << text;
    EXPECT_NE(text.find(",host=\"a\\\"b\\\\c\\nd\",port=\"-1\"} 1\n"), std::string::npos) << text;
    // A host that is no UTF-8: each stray byte U+FFFD, so that Prometheus
    // takes the file.
    r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "\xFF\xFEst\xC3", "2"}, {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)},
                       dir.path(), RUN_TIMEOUT_MS);
    text = ts::ReadFile(file);
    EXPECT_NE(text.find(",host=\"\xEF\xBF\xBD\xEF\xBF\xBDst\xEF\xBF\xBD\",port=\"-1\"} 1\n"), std::string::npos) << text;
    EXPECT_EQ(Value(s, "attnwatch_registered"), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    for (const char* value : {(const char*)"", (const char*)nullptr}) {
        ts::TempDir quiet("metrics-none-");
        std::vector<ts::EnvVar> env = {value != nullptr ? ts::SetEnv("ATTNWATCH_METRICS_FILE", value)
                                                        : ts::UnsetEnv("ATTNWATCH_METRICS_FILE")};
        r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "rs", "2"}, env, quiet.path(), RUN_TIMEOUT_MS);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(ts::FileNames(quiet.path()), Lines{});
    }
    // A command line refused: no run, no file.
    ts::TempDir refused("metrics-refused-");
    r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "rs", "soon"},
                       {ts::SetEnv("ATTNWATCH_METRICS_FILE", refused.File("m.prom"))}, refused.path(), RUN_TIMEOUT_MS);
    EXPECT_NE(r.out.find("Invalid Averaging Time: soon"), std::string::npos) << r.out;
    EXPECT_EQ(ts::FileNames(refused.path()), Lines{});
}

// promtool, the checker that ships with Prometheus, accepts what a run wrote:
// at its end, and in the middle of it.
TEST_F(Metrics, PromtoolAcceptsTheFile)
{
    if (system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus; scripts/setup.sh installs it)";
    std::vector<ts::EnvVar> env = SwitchPrograms("cp \"$ATTNWATCH_METRICS_FILE\" seen-in.prom", "");
    env.push_back(ts::SetEnv("ATTNWATCH_METRICS_FILE", dir.File("attnwatch.prom")));
    Run(Registered(StationData()), env);
    // A host argument that is no UTF-8 (no server there: the file of the
    // run's end).
    ts::RunProcess(ATTNWATCH_BIN, {"-1", "r\xE9seau\xFF", "2"},
                   {ts::SetEnv("ATTNWATCH_METRICS_FILE", dir.File("latin1-host.prom"))}, dir.path(), RUN_TIMEOUT_MS);
    for (const char* name : {"attnwatch.prom", "seen-in.prom", "latin1-host.prom"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(ts::ReadFile(dir.File(name)).empty());
        ts::RunResult check = ts::RunProcess("/bin/sh", {"-c", "promtool check metrics < \"$0\"", name}, {},
                                             dir.path(), RUN_TIMEOUT_MS);
        EXPECT_EQ(ts::ExitCode(check), 0) << check.out << check.err;
        EXPECT_EQ(check.out + check.err, "");
    }
}

// A process number that no process has now: a child that has ended and
// been waited for.
pid_t GonePid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

// Temporaries "<file>.tmp.<pid>" left by processes killed between writing
// and renaming are removed at the start of a run: those of processes that
// are gone, regular files only. One of a process that runs (this test's),
// names of another form, another file's temporaries, a link and a folder
// under such a name stay.
TEST_F(Metrics, StaleTemporariesRemovedAtStart)
{
    std::string file = dir.File("attnwatch.prom");
    std::string gone = std::to_string(GonePid());
    std::string gone2 = std::to_string(GonePid());
    std::string gone3 = std::to_string(GonePid());
    std::string live = std::to_string(getpid());
    for (const std::string& name : {"attnwatch.prom.tmp." + gone, "attnwatch.prom.tmp." + gone2,
                                    "attnwatch.prom.tmp." + live, "attnwatch.prom.tmp." + gone + "x",
                                    std::string("attnwatch.prom.tmp."), "other.prom.tmp." + gone})
        ASSERT_EQ(ts::WriteFile(dir.File(name), "half a file"), 0);
    ASSERT_EQ(symlink("/etc/hostname", dir.File("attnwatch.prom.tmp." + gone3).c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("attnwatch.prom.tmp.1999999999").c_str(), 0755), 0);
    Run(Registered(Param(10, 0) + Frame(10, T, 5, 1e9f)), {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)});
    Lines expected = {"attnwatch.prom", "attnwatch.prom.tmp.",
                      "attnwatch.prom.tmp." + gone + "x", "attnwatch.prom.tmp." + gone3,
                      "attnwatch.prom.tmp." + live, "attnwatch.prom.tmp.1999999999",
                      "other.prom.tmp." + gone};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ts::FileNames(dir.path()), expected);
}

// The whole file, or a missing one: true when it exists. A read of an
// existing file that fails is returned as an empty text, which no parse
// takes.
bool ReadIfThere(const std::string& path, std::string* text)
{
    text->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text->append(buf, (size_t)n);
    close(fd);
    return true;
}

// A reader in a loop while a run rewrites the file after every frame sees
// only whole files.
TEST_F(Metrics, ReaderSeesOnlyWholeFiles)
{
    const int frames = 3000;
    std::string data = Param(10, 0);
    for (int i = 0; i < frames; i++)
        data += Frame(10, T + i, 5, 1e9f);
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.local_path = dir.File("rs");
    opt.timeout_ms = RUN_TIMEOUT_MS;
    ASSERT_EQ(server.Start(Registered(data), opt), 0);
    std::string file = dir.File("attnwatch.prom");

    std::atomic<bool> done{false};
    std::vector<std::string> bad;
    std::set<std::string> reports_seen;
    long reads = 0;
    std::thread reader([&] {
        while (!done.load()) {
            std::string text;
            if (!ReadIfThere(file, &text))
                continue;
            reads++;
            Samples s;
            std::string why = Parse(text, &s);
            if (!why.empty() && bad.size() < 3)
                bad.push_back(why + "\n" + text);
            reports_seen.insert(s["attnwatch_reports_total"]);
        }
    });
    ts::Process run;
    int started = run.Start(ATTNWATCH_BIN, {"-1", "rs", "0"}, {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)},
                            dir.path(), ts::OutputFiles{dir.File("out"), dir.File("err")});
    ts::RunResult r = run.Wait(RUN_TIMEOUT_MS);
    done = true;
    reader.join();
    ts::ServerResult sr = server.Finish();
    ASSERT_EQ(started, 0);
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];

    EXPECT_EQ(bad, std::vector<std::string>{});
    // The reader ran while the file changed, not only after the run.
    EXPECT_GE(reports_seen.size(), 2u) << reads << " reads";
    Samples s;
    ASSERT_EQ(Parse(ts::ReadFile(file), &s), "");
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), frames);
    EXPECT_EQ(Value(s, "attnwatch_frames_total"), frames);
    EXPECT_EQ(ts::FileNames(dir.path()), (Lines{"attnwatch.prom", "err", "out", "rs"}));
}

// While the server has suspended the transmission no level is current: the
// file written at the suspension says NaN and not transmitting, also when
// the report before it had a level. The test reads the file during the
// suspension, then lets the server end the transmission.
TEST_F(Metrics, NoLevelWhileSuspended)
{
    std::string file = dir.File("attnwatch.prom");
    std::string go = dir.File("go");
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.local_path = dir.File("rs");
    opt.timeout_ms = RUN_TIMEOUT_MS;
    ASSERT_EQ(server.Start({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer("Data client")),
                            ts::Send(Param(10, 0) + Frame(10, T, 20, 1e9f) + Frame(10, T + 1, 20, 1e9f) + "SSPND..."),
                            ts::AwaitFile(go), ts::Send("TRMNT...")},
                           opt),
              0);
    ts::Process run;
    ASSERT_EQ(run.Start(ATTNWATCH_BIN, {"-1", "rs", "2"}, {ts::SetEnv("ATTNWATCH_METRICS_FILE", file)}, dir.path(),
                        ts::OutputFiles{dir.File("out"), dir.File("err")}),
              0);
    Samples s;
    bool suspended = false;
    for (int waited = 0; !suspended && waited < RUN_TIMEOUT_MS; waited += 10) {
        std::string text;
        suspended = ReadIfThere(file, &text) && Parse(text, &s) == "" && Value(s, "attnwatch_suspended") == 1;
        if (!suspended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ts::WriteFile(go, ""), 0);
    ts::RunResult r = run.Wait(RUN_TIMEOUT_MS);
    ts::ServerResult sr = server.Finish();
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];
    ASSERT_TRUE(suspended) << ts::ReadFile(file);
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), 1);
    EXPECT_EQ(Value(s, "attnwatch_registered"), 1);
    EXPECT_EQ(Value(s, "attnwatch_transmitting"), 0);
    EXPECT_TRUE(std::isnan(Value(s, "attnwatch_level_db"))) << Value(s, "attnwatch_level_db");
    EXPECT_NE(ts::ReadFile(dir.File("out")).find("agc( maxAmp^2=-10.00 + 90.00, att=0)"), std::string::npos);
}

// A temporary file left under the name this process writes its temporary
// by (an earlier process of the same number that crashed between writing
// and renaming it) does not keep the file from being written, and does not
// stay behind.
TEST_F(Metrics, StaleTemporaryOfTheSameProcessNumberIsReplaced)
{
    std::string file = dir.File("attnwatch.prom");
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.local_path = dir.File("rs");
    ASSERT_EQ(server.Start(Registered(Param(10, 0) + Frame(10, T, 20, 1e9f) + Frame(10, T + 1, 20, 1e9f)), opt), 0);
    // The shell's number is the client's: it replaces itself by exec.
    ts::RunResult r = ts::RunProcess("/bin/sh",
                                     {"-c", "echo stale > \"$ATTNWATCH_METRICS_FILE.tmp.$$\"; exec \"$0\" \"$@\"",
                                      ATTNWATCH_BIN, "-1", "rs", "2"},
                                     {ts::SetEnv("ATTNWATCH_METRICS_FILE", file), ts::SetEnv("TZ", "UTC")},
                                     dir.path(), RUN_TIMEOUT_MS);
    ts::ServerResult sr = server.Finish();
    EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.err.find("metrics file"), std::string::npos) << r.err;
    Samples s;
    ASSERT_EQ(Parse(ts::ReadFile(file), &s), "");
    EXPECT_EQ(Value(s, "attnwatch_reports_total"), 1);
    EXPECT_EQ(ts::FileNames(dir.path()), (Lines{"attnwatch.prom", "rs"}));
}

// A file that cannot be written is said once on standard error; nothing
// else in the run changes, and no temporary file stays behind.
TEST_F(Metrics, FailedWriteSaidOnceAndTheRunGoesOn)
{
    std::vector<ts::Step> script = Registered(StationData());
    // Switch programs that start: no error entry with the wall clock's time.
    std::vector<ts::EnvVar> env = SwitchPrograms("", "");
    env.push_back(ts::UnsetEnv("ATTNWATCH_METRICS_FILE"));
    ts::RunResult plain = Run(script, env);
    ASSERT_EQ(CountOf(plain.out, "GRS:"), 5u) << plain.out;
    ASSERT_EQ(plain.out.find("CRITICAL ERROR"), std::string::npos) << plain.out;
    ASSERT_EQ(mkdir(dir.File("taken").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("taken/attnwatch.prom").c_str(), 0755), 0);
    ASSERT_EQ(ts::WriteFile(dir.File("taken/attnwatch.prom/x"), "x"), 0);
    struct Case {
        const char* what;
        std::string file;
        const char* error;
    } cases[] = {
        {"folder missing", dir.File("absent/attnwatch.prom"), "No such file or directory"},
        // The temporary is written, the rename fails.
        {"name taken by a folder", dir.File("taken/attnwatch.prom"), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.back() = ts::SetEnv("ATTNWATCH_METRICS_FILE", c.file);
        ts::RunResult r = Run(script, env);
        EXPECT_EQ(r.out, plain.out);
        std::string loss = LossLine(c.file, c.error) + "\n";
        size_t at = r.err.find(loss);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, at) + r.err.substr(at + loss.size()), plain.err);
        EXPECT_EQ(ts::FileNames(dir.File("taken")), Lines{"attnwatch.prom"});
    }
}

// Said again only after a write has gone through in between: the switch-in
// program makes the folder, the switch-out program takes a copy of the file
// and removes the folder; the end of the run then fails again.
TEST_F(Metrics, FailureSaidAgainAfterAWriteWentThrough)
{
    std::vector<ts::EnvVar> env = SwitchPrograms("mkdir metrics", "cp metrics/attnwatch.prom seen.prom; rm -r metrics");
    std::string file = dir.File("metrics/attnwatch.prom");
    env.push_back(ts::SetEnv("ATTNWATCH_METRICS_FILE", file));
    ts::RunResult r = Run(Registered(StationData()), env);
    EXPECT_EQ(CountOf(r.out, "GRS:"), 5u) << r.out;
    std::string loss = LossLine(file, "No such file or directory") + "\n";
    EXPECT_EQ(CountOf(r.err, loss), 2u) << r.err;
    Samples s;
    ASSERT_EQ(Parse(ts::ReadFile(dir.File("seen.prom")), &s), "");
    EXPECT_EQ(Value(s, "attnwatch_attenuation_db"), 10);
    EXPECT_EQ(Value(s, "attnwatch_switch_programs_started_total{direction=\"out\"}"), 1);
}

} // namespace
