// The attnwatch program and its attenuator programs, seen from outside: the
// operator's notice before every start and the status that says it, the
// lines of levels that are not acted on in the journal, a switch that does
// not take (or takes late), a backlog of reports before the new attenuation,
// programs that fail, the time limit's order of signals, a client started
// with SIGCHLD ignored, and the settings of the decision. Each run is
// against the scripted fake server, with the client's output in files of
// the test's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "notify_socket.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string NUL(1, '\0');
const int RUN_TIMEOUT_MS = 20000;
const int32_t T = 1000000000;

std::string Param(int att)
{
    return ts::ParamMessage(ts::StationParams(8, false, att));
}

// The echo of 50 dB and 1 m/s at height 4 (AmpQ 56.0009) and the noise power
// npw1: 1000 gives a level of 86.00 (above 83), 10 one of 66.00 (below 68),
// 300 one of 80.77 (between them).
std::string Frame(int32_t tm, float npw1)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    return ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(tm, 20.0f, npw1)));
}

std::vector<ts::Step> Registered(const std::vector<ts::Step>& rest)
{
    std::vector<ts::Step> s = {ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer("Data client"))};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// The operator's lines of the attenuator programs and of the switch watch,
// with the journal's prefix p when given: every "attnwatch: " line but the
// end of the run, which is not theirs.
Lines OperatorLines(const Lines& err, const std::string& p = "")
{
    Lines l;
    for (const std::string& line : ts::Starting(err, p + "attnwatch: "))
        if (line.rfind(p + "attnwatch: run ended: ", 0) != 0)
            l.push_back(line);
    return l;
}

long MsSince(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// True while a process of that id exists and is not a zombie.
bool Alive(const std::string& pid_text)
{
    std::string stat = ts::ReadFile("/proc/" + pid_text + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class Switch : public ::testing::Test {
protected:
    struct Outcome {
        ts::RunResult run;
        ts::ServerResult server;
        Lines out, err;
        long ms = 0;
    };

    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    // aveT 0: every frame reports. Standard output and error go to out.txt
    // and err.txt in the folder, where the programs can look at them.
    // wrapper: a command line of bash (dash does not pass an ignored SIGCHLD
    // on) that starts the client as "$@".
    Outcome Run(const std::vector<ts::Step>& script, std::vector<ts::EnvVar> env = {},
                const std::string& wrapper = "")
    {
        Outcome o;
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.timeout_ms = RUN_TIMEOUT_MS;
        EXPECT_EQ(server.Start(script, opt), 0);
        // The programs of the folder unless the case names its own.
        for (const ts::EnvVar& v : std::vector<ts::EnvVar>{ts::SetEnv("TZ", "UTC"),
                                                            ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")),
                                                            ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off"))}) {
            bool named = false;
            for (const ts::EnvVar& e : env)
                named = named || e.name == v.name;
            if (!named)
                env.push_back(v);
        }
        std::vector<std::string> args = {std::to_string(server.Port()), "127.0.0.1", "0"};
        std::string binary = ATTNWATCH_BIN;
        if (!wrapper.empty()) {
            args.insert(args.begin(), {"-c", wrapper, "bash", ATTNWATCH_BIN});
            binary = "/bin/bash";
        }
        ts::Process p;
        ts::OutputFiles files{dir.File("out.txt"), dir.File("err.txt")};
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(p.Start(binary, args, env, dir.path(), files, wrapper.empty() ? "./attnwatch" : nullptr), 0);
        o.run = p.Wait(RUN_TIMEOUT_MS);
        o.ms = MsSince(t0);
        o.server = server.Finish();
        o.out = ts::SplitLines(ts::ReadFile(files.out));
        o.err = ts::SplitLines(ts::ReadFile(files.err));
        EXPECT_TRUE(o.run.exited) << "signal " << o.run.term_signal << (o.run.timed_out ? " (timed out)" : "");
        EXPECT_EQ(o.run.exit_status, 0);
        EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
        return o;
    }

    void WriteProgram(const std::string& name, const std::string& text)
    {
        ASSERT_EQ(ts::WriteFile(dir.File(name), "#!/bin/sh\n" + text, 0755), 0);
    }

    // A program that counts its starts in <name>.count and makes the file
    // <name>.started<N> at its Nth start, then runs tail.
    void CountingProgram(const std::string& name, const std::string& tail = "")
    {
        std::string count = dir.File(name + ".count");
        WriteProgram(name, "n=$(cat '" + count + "' 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > '" + count +
                               "'\n: > '" + dir.File(name) + ".started'$n\n" + tail);
    }

    std::string Notice(const std::string& dir_word, const std::string& level, int att) const
    {
        bool in = dir_word == "in";
        return "attnwatch: starting switch-" + dir_word + " program " + dir.File(in ? "on" : "off") + ": level " + level +
               (in ? " dB above 83.00" : " dB below 68.00") + " dB at attenuation " + std::to_string(att) + " dB";
    }

    ts::TempDir dir{"attnsw"};
};

const char LEVEL_HIGH_REPORT[] = "agc( maxAmp^2=56.00 + 30.00, att=0)";

// Every start is preceded by the notice on standard error (the program
// counts the notices it finds there) and the same fact in the status; the
// notice carries the journal's priority 5 when standard error is the
// journal.
TEST_F(Switch, NoticeBeforeEveryStart)
{
    std::string log = dir.File("seen.log");
    WriteProgram("on", "grep -c 'starting switch-in' '" + dir.File("err.txt") + "' >> '" + log + "'\n");
    WriteProgram("off", "grep -c 'starting switch-out' '" + dir.File("err.txt") + "' >> '" + log + "'\n");
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "file");
        remove(log.c_str());
        ts::NotifySocket notify(dir.File("notify"));
        ASSERT_TRUE(notify.Good());
        std::vector<ts::EnvVar> env = {ts::SetEnv("NOTIFY_SOCKET", dir.File("notify"))};
        if (journal) {
            // The stream of err.txt, which the run empties and keeps.
            ASSERT_EQ(ts::WriteFile(dir.File("err.txt"), ""), 0);
            env.push_back(ts::SetEnv("JOURNAL_STREAM", ts::StreamId(dir.File("err.txt"))));
        }
        Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f) + Frame(T + 1, 1000.0f) + Param(10) +
                                             Frame(T + 2, 10.0f) + "TRMNT...")}),
                        env);
        EXPECT_EQ(ts::SplitLines(ts::ReadFile(log)), Lines({"1", "2", "1"}));
        std::string p = journal ? "<5>" : "";
        EXPECT_EQ(OperatorLines(o.err, p),
                  Lines({p + Notice("in", "86.00", 0), p + Notice("in", "86.00", 0), p + Notice("out", "66.00", 10)}))
            << ts::ReadFile(dir.File("err.txt"));
        Lines status = ts::Starting(notify.Received(), "STATUS=Starting");
        EXPECT_EQ(status, Lines({"STATUS=Starting switch-in program " + dir.File("on") +
                                     ": level 86.00 dB above 83.00 dB at attenuation 0 dB",
                                 "STATUS=Starting switch-in program " + dir.File("on") +
                                     ": level 86.00 dB above 83.00 dB at attenuation 0 dB",
                                 "STATUS=Starting switch-out program " + dir.File("off") +
                                     ": level 66.00 dB below 68.00 dB at attenuation 10 dB"}));
    }
}

// The line of a level not acted on follows the attenuator line on standard
// output; with the journal's warning prefix when standard output is the
// journal, byte for byte as ever when it is not.
TEST_F(Switch, NotSwitchedLinesInTheJournal)
{
    CountingProgram("off");
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "file");
        std::vector<ts::EnvVar> env;
        if (journal) {
            ASSERT_EQ(ts::WriteFile(dir.File("out.txt"), ""), 0);
            env.push_back(ts::SetEnv("JOURNAL_STREAM", ts::StreamId(dir.File("out.txt"))));
        }
        Outcome o = Run(Registered({ts::Send(Param(10) + Frame(T, 0.0f) + "TRMNT...")}), env);
        std::string p = journal ? "<4>" : "";
        size_t i = 0;
        while (i < o.out.size() && o.out[i] != "agc( maxAmp^2=56.00 + -250.00, att=10)")
            i++;
        ASSERT_LT(i + 1, o.out.size()) << ts::ReadFile(dir.File("out.txt"));
        EXPECT_EQ(o.out[i + 1], p + "Attenuator not switched: noise power at or below the floor of dB");
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
        EXPECT_EQ(ts::ReadFile(dir.File("off.count")), "");
        // The notice after a parameter block whose grant lacks the variance.
        Outcome g = Run(
            Registered({ts::Send(ts::ParamMessage(ts::StationParams(8, false, 10), ts::Grant(ts::PIV_INT)) + "TRMNT...")}),
            env);
        EXPECT_EQ(ts::Count(g.out, p + "Attenuator not switched while the grant lacks intensity or variance"), 1)
            << ts::ReadFile(dir.File("out.txt"));
    }
}

const std::string STILL_IN_1 =
    "attnwatch: attenuator still 0 dB after the switch-in program ran 1 times; check the switch and its wiring";

// A switch program that does nothing: the server stalls after its first
// start for longer than the wait, then sends two more frames at the old
// attenuation. The warning comes once, with the starts so far; every report
// still starts the program; the run's end says it once more. With the
// default wait of 60 s the same run says nothing of it.
TEST_F(Switch, SwitchThatDoesNotTake)
{
    struct Case {
        const char* wait; // nullptr: unset
        Lines said;       // the watch's lines on standard error
    } cases[] = {
        {"0.3",
         {STILL_IN_1, "attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 3 times"}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait ? c.wait : "default");
        remove(dir.File("on.count").c_str());
        remove(dir.File("on.started1").c_str());
        CountingProgram("on");
        ts::NotifySocket notify(dir.File("notify"));
        std::vector<ts::EnvVar> env = {ts::SetEnv("NOTIFY_SOCKET", dir.File("notify")),
                                       ts::SetEnv("ATTNWATCH_METRICS_FILE", dir.File("attnwatch.prom"))};
        if (c.wait)
            env.push_back(ts::SetEnv("ATTNWATCH_SWITCH_WAIT", c.wait));
        Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f)), ts::AwaitFile(dir.File("on.started1")),
                                    ts::Stall(600), ts::Send(Frame(T + 1, 1000.0f) + Frame(T + 2, 1000.0f) + "TRMNT...")}),
                        env);
        EXPECT_EQ(ts::ReadFile(dir.File("on.count")), "3\n");
        // The metrics file counts what the watch counted.
        std::string metrics = ts::ReadFile(dir.File("attnwatch.prom"));
        EXPECT_NE(metrics.find("\nattnwatch_switches_not_taken_total " + std::string(c.wait ? "1" : "0") + "\n"),
                  std::string::npos)
            << metrics;
        EXPECT_NE(metrics.find("\nattnwatch_switch_programs_started_total{direction=\"in\"} 3\n"), std::string::npos)
            << metrics;
        Lines watch;
        for (const std::string& l : OperatorLines(o.err))
            if (l.rfind("attnwatch: starting", 0) != 0)
                watch.push_back(l);
        EXPECT_EQ(watch, c.said) << ts::ReadFile(dir.File("err.txt"));
        Lines status = notify.Received();
        if (c.wait) {
            // The warning, and the level reports after it carry it along.
            EXPECT_EQ(ts::Count(status, "STATUS=Attenuator still 0 dB after the switch-in program ran 1 times; check the "
                                    "switch and its wiring"),
                      1);
            Lines levels = ts::Starting(status, "STATUS=Level 86.00 dB");
            ASSERT_EQ(levels.size(), 3u);
            EXPECT_EQ(levels[2].substr(levels[2].find(";", levels[2].find("UTC"))),
                      "; attenuator still 0 dB after the switch-in program ran 3 times; check the switch and its wiring");
        }
        // Standard output as ever: three reports, the end report.
        EXPECT_EQ(ts::Count(o.out, LEVEL_HIGH_REPORT), 3);
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
    }
}

// A switch program that works at its second start: the server sends the new
// parameter block only once the second start has made its file. The
// warning after the first start (priority 4 in the journal), then the
// change with the count (priority 5); nothing at the run's end. The level
// report after the change carries no word of the switch.
TEST_F(Switch, SwitchThatTakesAtTheSecondStart)
{
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "file");
        for (const char* f : {"on.count", "on.started1", "on.started2"})
            remove(dir.File(f).c_str());
        CountingProgram("on");
        ts::NotifySocket notify(dir.File("notify"));
        std::vector<ts::EnvVar> env = {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0.3"),
                                       ts::SetEnv("NOTIFY_SOCKET", dir.File("notify"))};
        if (journal) {
            ASSERT_EQ(ts::WriteFile(dir.File("err.txt"), ""), 0);
            env.push_back(ts::SetEnv("JOURNAL_STREAM", ts::StreamId(dir.File("err.txt"))));
        }
        Outcome o =
            Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f)), ts::AwaitFile(dir.File("on.started1")),
                            ts::Stall(600), ts::Send(Frame(T + 1, 1000.0f)), ts::AwaitFile(dir.File("on.started2")),
                            ts::Send(Param(10) + Frame(T + 2, 300.0f) + "TRMNT...")}),
                env);
        std::string n = journal ? "<5>" : "", w = journal ? "<4>" : "";
        Lines said;
        for (const std::string& line : o.err)
            if (line.find("attnwatch: ") != std::string::npos && line.find("attnwatch: run ended: ") == std::string::npos)
                said.push_back(line);
        EXPECT_EQ(said, Lines({n + Notice("in", "86.00", 0), w + STILL_IN_1, n + Notice("in", "86.00", 0),
                               n + "attnwatch: attenuator now 10 dB after the switch-in program ran 2 times"}))
            << ts::ReadFile(dir.File("err.txt"));
        const std::string taken = "STATUS=Attenuator now 10 dB after the switch-in program ran 2 times";
        Lines status = notify.Received();
        EXPECT_EQ(ts::Count(status, taken), 1);
        size_t now = 0;
        while (now < status.size() && status[now] != taken)
            now++;
        ASSERT_LT(now + 1, status.size());
        EXPECT_EQ(status[now + 1],
                  "STATUS=Level 80.77 dB at attenuation 10 dB; window of 1 frame, last frame 2001-09-09 01:46:42 UTC");
        EXPECT_EQ(ts::Count(o.out, "agc( maxAmp^2=56.00 + 24.77, att=10)"), 1);
    }
}

// After a server stall the frames at the old attenuation come all at once:
// forty reports, forty starts, before the new parameter block. That is no
// switch that failed to take: the wait is a time, not a count of reports.
TEST_F(Switch, BacklogOfReportsIsNoFailure)
{
    CountingProgram("on");
    std::string backlog = Param(0);
    for (int i = 0; i < 40; i++)
        backlog += Frame(T + i, 1000.0f);
    Outcome o = Run(Registered({ts::Send(backlog + Param(10) + Frame(T + 40, 300.0f) + "TRMNT...")}),
                    {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "30")});
    EXPECT_EQ(ts::ReadFile(dir.File("on.count")), "40\n");
    Lines said = OperatorLines(o.err);
    EXPECT_EQ(said.size(), 40u);
    EXPECT_EQ(ts::Count(said, Notice("in", "86.00", 0)), 40) << ts::ReadFile(dir.File("err.txt"));
}

// A program that exits with a failure or dies by a signal: one error entry
// with its path and how it ended, after the attenuator line, and the
// operator's line (priority 3); the run goes on. Exit status 0 says nothing.
TEST_F(Switch, FailingProgramIsRecorded)
{
    struct Case {
        const char* what;
        const char* body;
        const char* how; // nullptr: nothing said
    } cases[] = {
        {"exit 3", "exit 3\n", "exited with status 3"},
        {"SIGSEGV", "kill -SEGV $$\n", "ended by signal 11 (Segmentation fault)"},
        {"exit 0", "exit 0\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProgram("on", c.body);
        ASSERT_EQ(ts::WriteFile(dir.File("err.txt"), ""), 0);
        Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f) + Frame(T + 1, 10.0f) + "TRMNT...")}),
                        {ts::SetEnv("JOURNAL_STREAM", ts::StreamId(dir.File("err.txt")))});
        size_t i = 0;
        while (i < o.out.size() && o.out[i] != LEVEL_HIGH_REPORT)
            i++;
        ASSERT_LT(i, o.out.size());
        Lines errors = OperatorLines(ts::Starting(o.err, "<3>"), "<3>");
        if (c.how == nullptr) {
            EXPECT_EQ(o.out[i + 1], "");
            EXPECT_EQ(o.out[i + 2], "Sun Sep  9 01:46:41 2001");
            EXPECT_EQ(errors, Lines());
            continue;
        }
        ASSERT_LT(i + 3, o.out.size());
        EXPECT_EQ(o.out[i + 1].substr(26), " CRITICAL ERROR.    CODE: -1") << o.out[i + 1];
        EXPECT_EQ(o.out[i + 2], "Attenuator program " + std::string(c.how) + " <" + dir.File("on") + ">");
        EXPECT_EQ(errors, Lines({"<3>attnwatch: attenuator program " + dir.File("on") + " " + c.how}));
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
    }
}

// A program that cannot be started (a missing path, the built-in default
// on a machine without it) is said as such: the line at err with the path
// and the reason at every start, the warning that it did not start (not the
// wiring's), the status, and the metrics count it apart from the starts.
TEST_F(Switch, ProgramThatCannotStartIsSaidSo)
{
    const std::string builtin = "/home/data/bin/SwitchAttn10on";
    struct Case {
        const char* what;
        std::string setting; // ATTNWATCH_ATTN_ON; empty: the built-in default
        std::string path;
    } cases[] = {
        {"missing path", dir.File("missing/on"), dir.File("missing/on")},
        {"built-in default", "", builtin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (access(c.path.c_str(), F_OK) == 0) {
            std::cout << "skipped: " << c.path << " exists here\n";
            continue;
        }
        ASSERT_EQ(ts::WriteFile(dir.File("err.txt"), ""), 0);
        ts::NotifySocket notify(dir.File("notify"));
        ASSERT_TRUE(notify.Good());
        Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f)), ts::Stall(2000),
                                    ts::Send(Frame(T + 1, 1000.0f) + Frame(T + 2, 1000.0f) + "TRMNT...")}),
                        {ts::SetEnv("ATTNWATCH_ATTN_ON", c.setting), ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0.3"),
                         ts::SetEnv("JOURNAL_STREAM", ts::StreamId(dir.File("err.txt"))),
                         ts::SetEnv("NOTIFY_SOCKET", dir.File("notify")),
                         ts::SetEnv("ATTNWATCH_METRICS_FILE", dir.File("attnwatch.prom"))});
        const std::string failed = "<3>attnwatch: attenuator program " + c.path + " did not start: No such file or directory";
        const std::string notice = "<5>attnwatch: starting switch-in program " + c.path +
                                   ": level 86.00 dB above 83.00 dB at attenuation 0 dB";
        EXPECT_EQ(OperatorLines(o.err, "<3>"), Lines({failed, failed, failed})) << ts::ReadFile(dir.File("err.txt"));
        EXPECT_EQ(OperatorLines(o.err, "<5>"), Lines({notice, notice, notice}));
        EXPECT_EQ(OperatorLines(o.err, "<4>"),
                  Lines({"<4>attnwatch: the switch-in program did not start (1 of 1 tries) and the attenuator is still "
                         "0 dB; check the program's path and rights",
                         "<4>attnwatch: run ended with the switch-in program not started (3 of 3 tries) and the "
                         "attenuator still 0 dB"}));
        EXPECT_EQ(ts::ReadFile(dir.File("err.txt")).find("wiring"), std::string::npos);
        EXPECT_EQ(ts::Count(notify.Received(), "STATUS=The switch-in program did not start (1 of 1 tries) and the "
                                               "attenuator is still 0 dB; check the program's path and rights"),
                  1);
        std::string metrics = ts::ReadFile(dir.File("attnwatch.prom"));
        for (const char* series : {"attnwatch_switch_programs_started_total{direction=\"in\"} 3",
                                   "attnwatch_switch_programs_not_started_total{direction=\"in\"} 3",
                                   "attnwatch_switch_programs_not_started_total{direction=\"out\"} 0",
                                   "attnwatch_switches_not_taken_total 1"})
            EXPECT_NE(metrics.find(std::string("\n") + series + "\n"), std::string::npos) << series << "\n" << metrics;
        EXPECT_EQ(ts::Count(o.out, LEVEL_HIGH_REPORT), 3);
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
    }
}

// A client started with SIGCHLD ignored: the system reaps its programs
// itself, and waitpid fails once one has ended. A program that exits at once
// is seen to end at once, with no entry of a time limit, at every start.
TEST_F(Switch, StartedWithSigchldIgnored)
{
    std::string log = dir.File("sigign.log");
    WriteProgram("on", "grep SigIgn /proc/$PPID/status >> '" + log + "'\n");
    Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f) + Frame(T + 1, 1000.0f) + Frame(T + 2, 1000.0f) +
                                         "TRMNT...")}),
                    {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "3")}, "trap '' CHLD; exec \"$@\"");
    Lines ignored = ts::SplitLines(ts::ReadFile(log));
    ASSERT_EQ(ignored.size(), 3u);
    // The client, the program's parent, ran with SIGCHLD ignored.
    unsigned long long mask = strtoull(ignored[0].c_str() + strlen("SigIgn:"), nullptr, 16);
    EXPECT_EQ((mask >> (SIGCHLD - 1)) & 1u, 1u) << ignored[0];
    EXPECT_EQ(ts::Count(o.out, "Attenuator program stopped at its time limit <" + dir.File("on") + ">"), 0)
        << ts::ReadFile(dir.File("out.txt"));
    EXPECT_EQ(ts::Starting(o.out, "Attenuator program"), Lines());
    EXPECT_EQ(ts::Count(o.out, LEVEL_HIGH_REPORT), 3);
    EXPECT_LT(o.ms, 9000); // three waits of the whole limit would take 9 s
}

// At the time limit the group gets SIGTERM first: the program, which traps
// it, records it and exits; its child ignores SIGTERM and must not stay.
TEST_F(Switch, TimeLimitTermsFirstAndLeavesNothingOfTheGroup)
{
    std::string log = dir.File("term.log");
    std::string child = dir.File("child.pid");
    WriteProgram("on", "trap 'echo term >> \"" + log + "\"; exit 0' TERM\n"
                       "sh -c 'trap \"\" TERM; echo $$ > \"" + child + "\"; exec sleep 60' &\n"
                       "sleep 60 &\nwait\n");
    Outcome o = Run(Registered({ts::Send(Param(0) + Frame(T, 1000.0f) + "TRMNT...")}),
                    {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "0.5")});
    EXPECT_EQ(ts::ReadFile(log), "term\n");
    EXPECT_EQ(ts::Count(o.out, "Attenuator program stopped at its time limit <" + dir.File("on") + ">"), 1);
    std::string pid = ts::ReadFile(child);
    ASSERT_FALSE(pid.empty());
    pid.erase(pid.find_last_not_of("\n") + 1);
    // SIGKILL is delivered by the time the process is scheduled again.
    for (int i = 0; i < 200 && Alive(pid); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(pid)) << "the child " << pid << " outlived its group";
    if (Alive(pid))
        kill(atoi(pid.c_str()), SIGKILL);
}

// The settings of the decision are refused before the server is contacted,
// each with one line naming it; good values are taken.
TEST_F(Switch, MalformedDecisionSettingsAreRefusedBeforeConnecting)
{
    const std::string wait_tail = " is not a time in seconds of at least 0.1 and at most 86400";
    const std::string level_tail = " is not a level in decimal dB";
    const std::string range_tail = " is not a level from -250 to 250 dB";
    const std::string step_tail = " is not at least the attenuator's step of 10 dB below ATTNWATCH_LEVEL_IN ";
    struct Case {
        std::vector<ts::EnvVar> env;
        std::string line;
    } cases[] = {
        {{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0")}, "Setting ATTNWATCH_SWITCH_WAIT refused: 0" + wait_tail},
        {{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0.05")}, "Setting ATTNWATCH_SWITCH_WAIT refused: 0.05" + wait_tail},
        {{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "1e1")}, "Setting ATTNWATCH_SWITCH_WAIT refused: 1e1" + wait_tail},
        {{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "86401")}, "Setting ATTNWATCH_SWITCH_WAIT refused: 86401" + wait_tail},
        {{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "-1")}, "Setting ATTNWATCH_SWITCH_WAIT refused: -1" + wait_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "abc")}, "Setting ATTNWATCH_LEVEL_IN refused: abc" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "1e2")}, "Setting ATTNWATCH_LEVEL_IN refused: 1e2" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "nan")}, "Setting ATTNWATCH_LEVEL_IN refused: nan" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "inf")}, "Setting ATTNWATCH_LEVEL_IN refused: inf" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", " 83")}, "Setting ATTNWATCH_LEVEL_IN refused:  83" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "83dB")}, "Setting ATTNWATCH_LEVEL_IN refused: 83dB" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "8.3.0")}, "Setting ATTNWATCH_LEVEL_IN refused: 8.3.0" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "-")}, "Setting ATTNWATCH_LEVEL_IN refused: -" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", "--5")}, "Setting ATTNWATCH_LEVEL_OUT refused: --5" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", "0x44")}, "Setting ATTNWATCH_LEVEL_OUT refused: 0x44" + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", std::string(400, '9'))},
         "Setting ATTNWATCH_LEVEL_OUT refused: " + std::string(400, '9') + level_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", "90")},
         "Setting ATTNWATCH_LEVEL_OUT refused: 90" + step_tail + "83"},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "70"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "70")},
         "Setting ATTNWATCH_LEVEL_OUT refused: 70" + step_tail + "70"},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "60")}, "Setting ATTNWATCH_LEVEL_OUT refused: 68" + step_tail + "60"},
        // Closer than the attenuator's step: each switch would call for the
        // other at the next report.
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", "80")}, "Setting ATTNWATCH_LEVEL_OUT refused: 80" + step_tail + "83"},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "90.5"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "80.51")},
         "Setting ATTNWATCH_LEVEL_OUT refused: 80.51" + step_tail + "90.5"},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "-5"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "-10.5")},
         "Setting ATTNWATCH_LEVEL_OUT refused: -10.5" + step_tail + "-5"},
        // Levels no receiver shows: a finite value of 47 digits, and just
        // past either bound.
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "1" + std::string(46, '0'))},
         "Setting ATTNWATCH_LEVEL_IN refused: 1" + std::string(46, '0') + range_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_IN", "250.01")}, "Setting ATTNWATCH_LEVEL_IN refused: 250.01" + range_tail},
        {{ts::SetEnv("ATTNWATCH_LEVEL_OUT", "-250.5")}, "Setting ATTNWATCH_LEVEL_OUT refused: -250.5" + range_tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.timeout_ms = 100;
        ASSERT_EQ(server.Start({}, opt), 0);
        std::vector<ts::EnvVar> env = c.env;
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, env,
                                         dir.path(), RUN_TIMEOUT_MS, "./attnwatch");
        ts::ServerResult s = server.Finish();
        Lines out = ts::SplitLines(r.out);
        ASSERT_EQ(out.size(), 4u) << r.out;
        EXPECT_EQ(out[3], c.line);
        EXPECT_FALSE(s.accepted);
        EXPECT_EQ(r.err, "attnwatch: run ended: a setting was refused\n");
        EXPECT_EQ(r.exit_status, 0);
    }
    for (std::vector<ts::EnvVar> env :
         {std::vector<ts::EnvVar>{ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0.1")},
          {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "86400")},
          {ts::SetEnv("ATTNWATCH_LEVEL_IN", "90.5"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "80.5")},
          {ts::SetEnv("ATTNWATCH_LEVEL_IN", "64.1"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "54.1")},
          {ts::SetEnv("ATTNWATCH_LEVEL_IN", "-5"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "-15.5")},
          {ts::SetEnv("ATTNWATCH_LEVEL_IN", "250"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "-250")}}) {
        SCOPED_TRACE(env[0].name + "=" + env[0].value);
        Outcome o = Run(Registered({ts::Send("TRMNT...")}), env);
        EXPECT_EQ(o.out.back(), "Data: -1\tRetCode: 0");
    }
}

} // namespace
