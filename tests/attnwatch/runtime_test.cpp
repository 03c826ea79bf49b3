// The attnwatch program as it runs unattended: how it starts the attenuator
// programs and what they inherit, their time limit, TCP keepalive on a
// vanished server host, stop signals, and standard output that goes to a
// file, fails or comes back. Each run is against the scripted fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "process.h"
#include "messages.h"
#include "netns.h"
#include "notify_socket.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string NUL(1, '\0');
const int RUN_TIMEOUT_MS = 15000;
const int32_t T = 1000000000; // Sun Sep  9 01:46:40 2001 UTC
// The last line on standard error of every run.
const std::string RUN_ENDED = "attnwatch: run ended: ";

ts::RegisterDcFields Echo(const std::string& name = "atten")
{
    ts::RegisterDcFields r = ts::Grant();
    r.Name = name;
    return r;
}

// HTotal 8, one channel, 16-bit values: intensity at 0, variance at 16, the
// status block at 32; a body of 100 bytes.
ts::InitDcFields Params(const std::string& time = "2001-09-09 01:46:40")
{
    ts::InitDcFields ic = ts::StationParams(8, false, 0);
    ic.strRealTime = time;
    return ic;
}

std::string Param(const ts::InitDcFields& ic = Params(), const ts::RegisterDcFields& echo = Echo())
{
    return ts::ParamMessage(ic, echo);
}

// One frame at radar time tm with the echo of 50 dB and 1 m/s at height 4
// (AmpQ 56) and noise power npw1: 1000 gives a level of 86 (above 83, the
// switch-in program starts at attenuation 0), 10 a level of 66.
std::string Frame(int32_t tm, float npw1)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    return ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(tm, 20.0f, npw1)));
}

std::vector<ts::Step> Registered(const std::vector<ts::Step>& rest, const std::string& answer = "Data client",
                                 const ts::RegisterDcFields& echo = Echo())
{
    std::vector<ts::Step> s = {ts::ExpectBytes(ts::ClientRequest("atten", "atten")),
                               ts::Send(answer + NUL + ts::RegisterDcBytes(echo))};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

long MsSince(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// True while a process of that id exists and is not a zombie.
bool Alive(const std::string& pid_text)
{
    std::string stat = ts::ReadFile("/proc/" + pid_text + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to ms for a line in a file that a running client writes; true
// when it came.
bool LineComes(const std::string& path, const std::string& line, int ms)
{
    Clock::time_point t0 = Clock::now();
    while (MsSince(t0) < ms) {
        if (ts::Has(ts::SplitLines(ts::ReadFile(path)), line))
            return true;
        Sleep(10);
    }
    return false;
}

const char LEVEL_HIGH_REPORT[] = "agc( maxAmp^2=56.00 + 30.00, att=0)";

class Runtime : public ::testing::Test {
protected:
    struct Outcome {
        ts::RunResult run;
        ts::ServerResult server;
        Lines out, err;    // err without its last line, the run's end
        std::string ended; // the reason of that line
        long ms = 0;
    };

    std::vector<ts::EnvVar> Env(std::vector<ts::EnvVar> env) const
    {
        env.push_back(ts::SetEnv("TZ", "UTC"));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off")));
        return env;
    }

    // aveT 0: every frame reports.
    Outcome Run(const std::vector<ts::Step>& script, std::vector<ts::EnvVar> env = {}, bool local = false,
                ts::ServerOptions opt = ts::ServerOptions())
    {
        Outcome o;
        ts::FakeServer server;
        if (local)
            opt.local_path = dir.File("rs.sock");
        EXPECT_EQ(server.Start(script, opt), 0);
        std::vector<std::string> args = {local ? "-1" : std::to_string(server.Port()), local ? "rs.sock" : "127.0.0.1",
                                         "0"};
        Clock::time_point t0 = Clock::now();
        o.run = ts::RunProcess(ATTNWATCH_BIN, args, Env(env), dir.path(), RUN_TIMEOUT_MS, "./attnwatch");
        o.ms = MsSince(t0);
        o.server = server.Finish();
        o.out = ts::SplitLines(o.run.out);
        o.err = ts::SplitLines(o.run.err);
        if (!o.err.empty() && o.err.back().rfind(RUN_ENDED, 0) == 0) {
            o.ended = o.err.back().substr(RUN_ENDED.size());
            o.err.pop_back();
        } else {
            ADD_FAILURE() << "no line " << RUN_ENDED << "at the end of standard error:\n" << o.run.err;
        }
        EXPECT_TRUE(o.run.exited) << "signal " << o.run.term_signal << (o.run.timed_out ? " (timed out)" : "");
        EXPECT_EQ(o.run.exit_status, 0);
        return o;
    }

    void WriteProgram(const std::string& name, const std::string& text, int mode = 0755)
    {
        ASSERT_EQ(ts::WriteFile(dir.File(name), text, mode), 0);
    }

    ts::TempDir dir;
};

// The error entry after a line "agc(...)": its time, category and code, then
// the message with the program's path.
void ExpectEntry(const Lines& out, const std::string& message, const std::string& code)
{
    for (size_t i = 0; i + 1 < out.size(); i++) {
        if (out[i + 1] == message) {
            EXPECT_EQ(out[i].substr(26), " CRITICAL ERROR.    CODE: " + code) << out[i];
            return;
        }
    }
    ADD_FAILURE() << "no entry " << message;
}

// What system() did with the path (the shell ran it as a command) and what
// must still hold: a script with "#!", a binary, and a script without "#!"
// run; a missing or non-executable program does not run, now with an error
// entry (the shell said "not found" or "Permission denied" on standard error
// and the exit status was ignored); the run goes on in every case.
TEST_F(Runtime, AttenuatorProgramKinds)
{
    std::string log = dir.File("ran.log");
    struct Case {
        const char* what;
        std::string text; // empty: a link to env(1), a binary
        int mode;
        bool runs;
        const char* code; // of the error entry when it does not run
    } cases[] = {
        {"script with #!", "#!/bin/sh\necho \"ran $0 $#\" >> '" + log + "'\n", 0755, true, ""},
        {"binary", "", 0755, true, ""},
        {"script without #!", "echo \"ran $0 $#\" >> '" + log + "'\n", 0755, true, ""},
        {"missing program", "-", 0, false, "2"},
        {"not executable", "#!/bin/sh\necho \"ran $0 $#\" >> '" + log + "'\n", 0644, false, "13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(log.c_str());
        remove(dir.File("on").c_str());
        if (c.text.empty())
            ASSERT_EQ(symlink("/usr/bin/env", dir.File("on").c_str()), 0);
        else if (c.text != "-")
            WriteProgram("on", c.text, c.mode);
        Outcome o = Run(Registered({ts::Send(Param() + Frame(T, 1000.0f) + Frame(T + 1, 10.0f) + "TRMNT...")}),
                        {ts::SetEnv("ATTN_MARK", "started-by-attnwatch")});
        EXPECT_TRUE(ts::Has(o.out, LEVEL_HIGH_REPORT));
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0"); // the run went on to the end
        if (c.text.empty()) {
            EXPECT_TRUE(ts::Has(o.out, "ATTN_MARK=started-by-attnwatch")) << o.run.out;
        } else if (c.runs) {
            // By its path, without arguments.
            EXPECT_EQ(ts::SplitLines(ts::ReadFile(log)), Lines({"ran " + dir.File("on") + " 0"}));
        } else {
            EXPECT_EQ(ts::ReadFile(log), "");
            ExpectEntry(o.out, "Can not start attenuator program <" + dir.File("on") + ">", c.code);
        }
    }
}

// The program holds no descriptor of the client's connection, has no
// ATTNWATCH_PASS, gets every other variable, runs in a process group of its
// own, and starts with no signal blocked and with the client's ignored
// signals only (the client catches SIGPIPE, SIGTERM, SIGINT and SIGHUP). The shell
// reads its own status with a builtin: while it waits for a command of its
// own it blocks every signal for a moment, which a command reading the
// shell's status could catch.
TEST_F(Runtime, AttenuatorProgramInheritance)
{
    std::string log = dir.File("inherit.log");
    WriteProgram("on", "#!/bin/sh\n"
                       "{ n=0; for f in /proc/$$/fd/*; do case $(readlink $f) in socket:*) n=$((n+1));; esac; done\n"
                       "  echo sockets=$n\n"
                       "  echo pass=$(env | grep -c '^ATTNWATCH_PASS=')\n"
                       "  echo name=$ATTNWATCH_NAME\n"
                       "  echo own_group=$( [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo yes || echo no)\n"
                       "  while read -r l; do case $l in SigBlk:*|SigIgn:*) echo \"$l\";; esac; done < /proc/$$/status; } > '" +
                           log + "'\n");
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "tcp");
        remove(log.c_str());
        Outcome o = Run(Registered({ts::Send(Param() + Frame(T, 1000.0f) + "TRMNT...")}),
                        {ts::SetEnv("ATTNWATCH_PASS", "atten"), ts::SetEnv("ATTNWATCH_NAME", "atten")}, local);
        EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
        Lines l = ts::SplitLines(ts::ReadFile(log));
        ASSERT_EQ(l.size(), 6u) << ts::ReadFile(log);
        EXPECT_EQ(l[0], "sockets=0");
        EXPECT_EQ(l[1], "pass=0");
        EXPECT_EQ(l[2], "name=atten");
        EXPECT_EQ(l[3], "own_group=yes");
        EXPECT_EQ(l[4], "SigBlk:\t0000000000000000");
        unsigned long long ignored = strtoull(l[5].c_str() + strlen("SigIgn:"), nullptr, 16);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction own;
            ASSERT_EQ(sigaction(sig, nullptr, &own), 0);
            EXPECT_EQ((ignored >> (sig - 1)) & 1u, own.sa_handler == SIG_IGN ? 1u : 0u) << "signal " << sig;
        }
    }
}

// A program under the same account finds the password neither in the
// client's environment block: the client is not dumpable (its environ is
// root's), and the value is wiped in the block (what root, or a run as
// root, would read). The server still gets it.
TEST_F(Runtime, PasswordOutOfTheProgramsReach)
{
    const std::string pass = "s3cret-pw";
    std::string copy = dir.File("environ.copy");
    std::string rc = dir.File("environ.rc");
    WriteProgram("on", "#!/bin/sh\ncat /proc/$PPID/environ > '" + copy + "' 2>/dev/null\necho $? > '" + rc +
                           "'\n");
    Outcome o = Run({ts::ExpectBytes(ts::ClientRequest("atten", pass)), ts::Send("Data client" + NUL + ts::RegisterDcBytes(Echo())),
                     ts::Send(Param() + Frame(T, 1000.0f) + "TRMNT...")},
                    {ts::SetEnv("ATTNWATCH_PASS", pass), ts::SetEnv("ATTN_MARK", "seen")});
    EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
    Lines codes = ts::SplitLines(ts::ReadFile(rc));
    ASSERT_EQ(codes.size(), 1u) << "the program did not run";
    EXPECT_EQ(ts::ReadFile(copy).find(pass), std::string::npos);
    if (geteuid() != 0) {
        EXPECT_NE(codes[0], "0") << "environ readable: " << ts::ReadFile(copy);
    } else {
        // Root reads the block: the rest of it is there, the value is not.
        EXPECT_NE(ts::ReadFile(copy).find("ATTN_MARK=seen"), std::string::npos);
    }
}

// A program that hangs, having started a child of its own, is ended with
// its group at the time limit: one error entry per start, and the run goes
// on. One that ignores SIGTERM (and so does its child) is killed after the
// grace time.
TEST_F(Runtime, AttenuatorProgramTimeLimit)
{
    struct Case {
        const char* what;
        const char* trap;
        long max_ms; // limit 0.3 s, twice; with the grace of 2 s each
    } cases[] = {
        {"ends on SIGTERM", "", 3000},
        {"ignores SIGTERM", "trap '' TERM\n", 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pids = dir.File("pids");
        remove(pids.c_str());
        WriteProgram("on", std::string("#!/bin/sh\n") + c.trap + "sleep 60 &\necho $! >> '" + pids +
                               "'\necho $$ >> '" + pids + "'\nsleep 60\n");
        Outcome o = Run(
            Registered({ts::Send(Param() + Frame(T, 1000.0f) + Frame(T + 1, 10.0f) + Frame(T + 2, 1000.0f) + "TRMNT...")}),
            {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "0.3")});
        EXPECT_LT(o.ms, c.max_ms);
        EXPECT_EQ(ts::Count(o.out, LEVEL_HIGH_REPORT), 2);
        EXPECT_EQ(ts::Count(o.out, "Attenuator program stopped at its time limit <" + dir.File("on") + ">"), 2);
        ExpectEntry(o.out, "Attenuator program stopped at its time limit <" + dir.File("on") + ">", "-1");
        EXPECT_EQ(ts::Count(o.err, "attnwatch: attenuator program " + dir.File("on") +
                                       " stopped at its time limit of 0.3 s"),
                  2)
            << o.run.err;
        EXPECT_TRUE(ts::Has(o.out, "Sun Sep  9 01:46:41 2001")); // the frame after the first start
        EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
        Lines started = ts::SplitLines(ts::ReadFile(pids));
        ASSERT_EQ(started.size(), 4u);
        for (const std::string& pid : started)
            EXPECT_FALSE(Alive(pid)) << pid;
    }
}

// A program that needs half a second under a limit of seconds runs to its
// end, with no entry of the limit; the run waits for it.
TEST_F(Runtime, ProgramWithinItsTimeLimitRunsToItsEnd)
{
    std::string log = dir.File("done.log");
    WriteProgram("on", "#!/bin/sh\nsleep 0.5\necho done >> '" + log + "'\n");
    Outcome o = Run(Registered({ts::Send(Param() + Frame(T, 1000.0f) + Frame(T + 1, 10.0f) + "TRMNT...")}),
                    {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "2")});
    EXPECT_EQ(ts::ReadFile(log), "done\n");
    EXPECT_EQ(ts::Starting(o.out, "Attenuator program"), Lines()) << o.run.out;
    EXPECT_EQ(ts::Count(o.out, LEVEL_HIGH_REPORT), 1);
    EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
}

TEST_F(Runtime, MalformedSettingsAreRefusedBeforeConnecting)
{
    const std::string timeout_tail = " is not a time in seconds of at least 0.1 and at most 86400";
    const std::string keepalive_tail =
        " is not idle,interval,count in whole seconds (idle and interval 1 to 32767, count 1 to 127)";
    struct Case {
        const char* var;
        const char* value;
    } cases[] = {
        {"ATTNWATCH_ATTN_TIMEOUT", "0"},        {"ATTNWATCH_ATTN_TIMEOUT", "-5"},
        {"ATTNWATCH_ATTN_TIMEOUT", "ten"},      {"ATTNWATCH_ATTN_TIMEOUT", "nan"},
        {"ATTNWATCH_ATTN_TIMEOUT", "inf"},      {"ATTNWATCH_ATTN_TIMEOUT", " 5"},
        {"ATTNWATCH_ATTN_TIMEOUT", "5s"},       {"ATTNWATCH_ATTN_TIMEOUT", "86401"},
        {"ATTNWATCH_ATTN_TIMEOUT", "0x10"},     {"ATTNWATCH_ATTN_TIMEOUT", "1e1"},
        {"ATTNWATCH_ATTN_TIMEOUT", "0.0000001"}, {"ATTNWATCH_ATTN_TIMEOUT", "0.09"},
        {"ATTNWATCH_ATTN_TIMEOUT", "1.5.0"},    {"ATTNWATCH_ATTN_TIMEOUT", "."},
        {"ATTNWATCH_ANSWER_TIMEOUT", "0"},      {"ATTNWATCH_ANSWER_TIMEOUT", "0.09"},
        {"ATTNWATCH_ANSWER_TIMEOUT", "86401"},  {"ATTNWATCH_ANSWER_TIMEOUT", "30s"},
        {"ATTNWATCH_SILENCE_WARN", "-300"},     {"ATTNWATCH_SILENCE_WARN", "5m"},
        {"ATTNWATCH_SILENCE_WARN", "86400.5"},  {"ATTNWATCH_SILENCE_WARN", "1e3"},
        {"ATTNWATCH_KEEPALIVE", "60,10"},
        {"ATTNWATCH_KEEPALIVE", "60,10,6,1"},   {"ATTNWATCH_KEEPALIVE", "0,10,6"},
        {"ATTNWATCH_KEEPALIVE", "60,0,6"},      {"ATTNWATCH_KEEPALIVE", "60,10,128"},
        {"ATTNWATCH_KEEPALIVE", "32768,10,6"},  {"ATTNWATCH_KEEPALIVE", "60, 10, 6"},
        {"ATTNWATCH_KEEPALIVE", "-60,10,6"},    {"ATTNWATCH_KEEPALIVE", "a,b,c"},
        {"ATTNWATCH_KEEPALIVE", "60,10,6,"},    {"ATTNWATCH_KEEPALIVE", "99999999999999999999,1,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        ts::ServerOptions opt;
        opt.timeout_ms = 100;
        Outcome o = Run({}, {ts::SetEnv(c.var, c.value)}, false, opt);
        bool timeout = std::string(c.var) != "ATTNWATCH_KEEPALIVE";
        ASSERT_EQ(o.out.size(), 4u) << o.run.out;
        EXPECT_EQ(o.out[3], "Setting " + std::string(c.var) + " refused: " + c.value +
                                (timeout ? timeout_tail : keepalive_tail));
        EXPECT_FALSE(o.server.accepted);
        EXPECT_EQ(o.err, Lines());
        EXPECT_EQ(o.ended, "a setting was refused");
    }
    // The bounds themselves are taken.
    for (ts::EnvVar v : {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "0.5"), ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "86400"),
                         ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "0.1"), ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", ".5"),
                         ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "86400"), ts::SetEnv("ATTNWATCH_SILENCE_WARN", "0.1"),
                         ts::SetEnv("ATTNWATCH_KEEPALIVE", "32767,32767,127"), ts::SetEnv("ATTNWATCH_KEEPALIVE", "1,1,1")}) {
        SCOPED_TRACE(v.name + "=" + v.value);
        Outcome o = Run(Registered({ts::Send("TRMNT...")}), {v});
        EXPECT_EQ(o.out.back(), "Data: -1\tRetCode: 0");
    }
}

// A server host that vanishes: in a network namespace of the test's own,
// which the fake server's thread and the client share, the loopback goes
// down while the client waits for data. With keepalive 1,1,2
// the read fails about 3 s after the last traffic and the run ends with the
// end report of a failed read.
TEST_F(Runtime, VanishedServerHostEndsTheRun)
{
    ts::RunResult run;
    long ms_after_cut = 0;
    std::string skip = ts::InNetworkNamespace([&]() -> std::string {
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.timeout_ms = 4000; // the server then waits for a close that cannot come
        if (server.Start(Registered({ts::Send(Param())}), opt) != 0) {
            return "fake server cannot listen in the namespace";
        }
        ts::Process p;
        ts::OutputFiles files;
        files.out = dir.File("out.txt");
        if (p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"},
                    Env({ts::SetEnv("ATTNWATCH_KEEPALIVE", "1,1,2")}), dir.path(), files, "./attnwatch") != 0) {
            return "cannot start attnwatch";
        }
        // Cut once the client has the parameter block and waits for data.
        if (!LineComes(files.out, "Attn: 0", RUN_TIMEOUT_MS))
            ADD_FAILURE() << "no print-out";
        std::string why = ts::TakeLoopbackDown();
        if (!why.empty()) {
            p.Signal(SIGKILL);
            p.Wait(RUN_TIMEOUT_MS);
            return why;
        }
        Clock::time_point cut = Clock::now();
        run = p.Wait(RUN_TIMEOUT_MS);
        ms_after_cut = MsSince(cut);
        server.Finish();
        return "";
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_TRUE(run.exited) << (run.timed_out ? "still waiting after 15 s" : "ended by a signal");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_LT(ms_after_cut, 8000);
    Lines out = ts::SplitLines(ts::ReadFile(dir.File("out.txt")));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Data: 100\tRetCode: -1");
    Lines err = ts::SplitLines(run.err);
    ASSERT_GE(err.size(), 2u) << run.err;
    EXPECT_EQ(err[err.size() - 2], " : " + std::string(strerror(ETIMEDOUT)));
    EXPECT_EQ(err.back(), RUN_ENDED + "a read failed between frames: " + strerror(ETIMEDOUT));
}

// The id of the one child process of this test process named attnwatch, 0
// when there is none.
pid_t ClientPid()
{
    pid_t found = 0;
    for (pid_t pid : ts::ChildPids())
        if (ts::ReadFile("/proc/" + std::to_string(pid) + "/stat").find("(attnwatch)") != std::string::npos)
            found = pid;
    return found;
}

struct SocketKeepalive {
    int sockets = 0; // TCP sockets the client holds
    int on = -1, idle = -1, interval = -1, count = -1;
};

// Looks at the client's TCP socket through a copy of its descriptor; empty
// when that cannot be done, else why not.
std::string ReadKeepalive(pid_t pid, SocketKeepalive* ka)
{
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0)
        return std::string("pidfd_open: ") + strerror(errno);
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string why;
    DIR* d = opendir(fd_dir.c_str());
    while (d != nullptr && why.empty()) {
        dirent* e = readdir(d);
        if (e == nullptr)
            break;
        char target[64] = {0};
        if (readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0 ||
            strncmp(target, "socket:", 7) != 0)
            continue;
        int fd = (int)syscall(SYS_pidfd_getfd, pidfd, atoi(e->d_name), 0);
        if (fd < 0) {
            why = std::string("pidfd_getfd: ") + strerror(errno);
            break;
        }
        int domain = 0;
        socklen_t len = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET) {
            ka->sockets++;
            len = sizeof(int);
            getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &ka->on, &len);
            getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ka->idle, &len);
            getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &ka->interval, &len);
            getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &ka->count, &len);
        }
        close(fd);
    }
    if (d != nullptr)
        closedir(d);
    close(pidfd);
    return why;
#else
    (void)pid;
    (void)ka;
    return "no pidfd system calls in this build";
#endif
}

// The keepalive options on the client's connection: the defaults, and the
// setting's values.
TEST_F(Runtime, KeepaliveOnTheConnection)
{
    struct Case {
        std::vector<ts::EnvVar> env;
        int idle, interval, count;
    } cases[] = {
        {{}, 60, 10, 6},
        {{ts::SetEnv("ATTNWATCH_KEEPALIVE", "7,3,4")}, 7, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idle);
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.timeout_ms = RUN_TIMEOUT_MS;
        ASSERT_EQ(server.Start(Registered({ts::Send(Param())}), opt), 0);
        ts::Process p;
        ts::OutputFiles files;
        files.out = dir.File("out.txt");
        ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, Env(c.env), dir.path(),
                          files, "./attnwatch"),
                  0);
        EXPECT_TRUE(LineComes(files.out, "Attn: 0", RUN_TIMEOUT_MS));
        SocketKeepalive ka;
        std::string why = ReadKeepalive(ClientPid(), &ka);
        p.Signal(SIGTERM);
        p.Wait(RUN_TIMEOUT_MS);
        server.Finish();
        if (!why.empty())
            GTEST_SKIP() << "cannot look at the client's socket: " << why;
        EXPECT_EQ(ka.sockets, 1);
        EXPECT_NE(ka.on, 0);
        EXPECT_EQ(ka.idle, c.idle);
        EXPECT_EQ(ka.interval, c.interval);
        EXPECT_EQ(ka.count, c.count);
    }
}

// A suspended server that sends nothing for longer than the keepalive time
// (1 + 1 + 2 probes: 3 s) keeps the connection: its host answers the probes.
TEST_F(Runtime, SilentLiveServerKeepsTheConnection)
{
    Outcome o = Run(Registered({ts::Send(Param() + "SSPND..."), ts::Stall(3500), ts::Send(Param() + Frame(T, 10.0f)),
                                ts::Send("TRMNT...")}),
                    {ts::SetEnv("ATTNWATCH_KEEPALIVE", "1,1,2")});
    EXPECT_GE(o.ms, 3500);
    EXPECT_TRUE(ts::Has(o.out, "agc( maxAmp^2=56.00 + 10.00, att=0)")) << o.run.out;
    EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
}

// SIGTERM, SIGINT and SIGHUP end the run as a failed read does: the end
// report, exit status 0, over TCP and a local socket, and the signal named as
// the reason. During an attenuator program the program is let finish first,
// and the run ends at the next read.
TEST_F(Runtime, StopSignalsEndWithTheEndReport)
{
    std::string log = dir.File("on.log");
    WriteProgram("on", "#!/bin/sh\nsleep 1\necho finished >> '" + log + "'\n");
    struct Case {
        int sig;
        bool local;
        bool during_program;
    } cases[] = {{SIGTERM, false, false}, {SIGINT, false, false}, {SIGHUP, false, false}, {SIGTERM, true, false},
                 {SIGINT, true, false},   {SIGHUP, true, false},   {SIGTERM, false, true}, {SIGHUP, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.local ? " local" : " tcp") +
                     (c.during_program ? " during the program" : ""));
        remove(log.c_str());
        ts::FakeServer server;
        ts::ServerOptions opt;
        if (c.local)
            opt.local_path = dir.File("rs.sock");
        opt.timeout_ms = RUN_TIMEOUT_MS; // after the script: until the client closes
        std::string frames = c.during_program ? Frame(T, 1000.0f) : "";
        ASSERT_EQ(server.Start(Registered({ts::Send(Param() + frames)}), opt), 0);
        ts::Process p;
        ts::OutputFiles files;
        files.out = dir.File("out.txt");
        ASSERT_EQ(p.Start(ATTNWATCH_BIN,
                          {c.local ? "-1" : std::to_string(server.Port()), c.local ? "rs.sock" : "127.0.0.1", "0"},
                          Env({}), dir.path(), files, "./attnwatch"),
                  0);
        // Waiting for data, or with the switch-in program running.
        EXPECT_TRUE(LineComes(files.out, c.during_program ? LEVEL_HIGH_REPORT : "Attn: 0", RUN_TIMEOUT_MS));
        ASSERT_EQ(p.Signal(c.sig), 0);
        ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
        ts::ServerResult s = server.Finish();
        EXPECT_TRUE(s.peer_closed);
        EXPECT_TRUE(r.exited) << "signal " << r.term_signal;
        EXPECT_EQ(r.exit_status, 0);
        Lines out = ts::SplitLines(ts::ReadFile(files.out));
        ASSERT_FALSE(out.empty());
        // The operator's lines apart, which tests of their own check; the
        // run-ended line is the last of them.
        Lines all = ts::SplitLines(r.err);
        ASSERT_FALSE(all.empty());
        const char* name = c.sig == SIGTERM ? "SIGTERM" : c.sig == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_EQ(all.back(), RUN_ENDED + "stopped by " + name);
        Lines err;
        for (const std::string& l : all)
            if (l.rfind("attnwatch: ", 0) != 0)
                err.push_back(l);
        ASSERT_EQ(err.size(), 3u) << r.err;
        if (!c.during_program) {
            // The read it came in fails.
            EXPECT_EQ(out.back(), "Data: 100\tRetCode: -1");
            EXPECT_EQ(err[2], " : " + std::string(strerror(EINTR)));
        } else {
            // The next read, on the shut connection, fails.
            EXPECT_EQ(out.back(), "Data: 100\tRetCode: 0");
            EXPECT_EQ(err[2].rfind(" : ", 0), 0u);
            EXPECT_TRUE(ts::Has(out, LEVEL_HIGH_REPORT));
            EXPECT_EQ(ts::ReadFile(log), "finished\n");
        }
    }
}

// The server's time to answer is the whole registration, from the
// connection to the first parameter block, not each step's: a server that
// answers, echoes and sends its block 0.4 s apart has not answered within
// 1 s, and the run ends with the end report of the signature loop it was
// in. Within 5 s it has.
TEST_F(Runtime, AnswerTimeIsTheWholeRegistration)
{
    struct Case {
        const char* limit;
        bool answered;
    } cases[] = {{"1", false}, {"5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ts::ServerOptions opt;
        opt.timeout_ms = RUN_TIMEOUT_MS;
        Outcome o = Run({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Stall(400),
                         ts::Send("Data client" + NUL), ts::Stall(400), ts::Send(ts::RegisterDcBytes(Echo())),
                         ts::Stall(400), ts::Send(Param() + Frame(T, 10.0f) + "TRMNT...")},
                        {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", c.limit)}, false, opt);
        if (c.answered) {
            EXPECT_EQ(o.ended, "the server ended the transmission (TRMNT...)");
            EXPECT_TRUE(ts::Has(o.out, "agc( maxAmp^2=56.00 + 10.00, att=0)"));
            continue;
        }
        EXPECT_EQ(o.ended, "the server did not answer within 1 s");
        EXPECT_EQ(ts::Count(o.out, "Connected to Radarserver"), 2);
        EXPECT_EQ(o.out.back(), "Data: -1\tRetCode: -1");
        EXPECT_EQ(o.err.back(), " : " + std::string(strerror(ETIMEDOUT)));
        EXPECT_GE(o.ms, 1000);
    }
}

// A server that stops halfway through a message of the registration (the
// answer, the echo, the first parameter block's two records) meets the
// answer clock as one that stops between messages: the run ends soon after
// the limit, with the line that says so, and standard output and the end
// report are those of a read that failed there: inside the answer or the
// echo the run ends without the end report; inside the first signature
// with the end report of a failed read; inside the parameter block with the
// record's "Bad read" line, the failed initialization and the end report of
// a complete signature.
TEST_F(Runtime, AnswerTimeHoldsInsideAMessage)
{
    const std::string answer = "Data client" + NUL;
    const std::string echo = ts::RegisterDcBytes(Echo());
    const std::string init = ts::InitDcBytes(Params());
    const std::string timed_out = " : " + std::string(strerror(ETIMEDOUT));
    const int STALL_MS = 4000;
    const long LIMIT_MS = 500;
    const long MARGIN_MS = 3000;
    struct Case {
        const char* where;
        std::string sent; // after the request, before the server stops
        Lines out;        // standard output after the banner, its empty line and the server's line
        Lines err;        // standard error before the run's end
    } cases[] = {
        {"inside the answer", "Data cl", {"Connected to Radarserver"}, {}},
        {"inside the echo", answer + echo.substr(0, 50), {"Connected to Radarserver"}, {"", "Data client"}},
        {"inside the first signature",
         answer + echo + "PAR",
         {"Connected to Radarserver", "Connected to Radarserver", "Data: -1\tRetCode: -1"},
         {"", "Data client", timed_out}},
        {"inside the INIT_DC",
         answer + echo + "PARAM..." + init.substr(0, 60),
         {"Connected to Radarserver", "Connected to Radarserver", "Bad read INIT_CLIENT!",
          "ERROR: Client Initialization failed!", "Data: -1\tRetCode: 8"},
         {"", "Data client", timed_out}},
        {"inside the parameter block's echo",
         answer + echo + "PARAM..." + init + echo.substr(0, 30),
         {"Connected to Radarserver", "Connected to Radarserver", "Bad read REG_CLIENT!",
          "ERROR: Client Initialization failed!", "Data: -1\tRetCode: 8"},
         {"", "Data client", timed_out}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ts::ServerOptions opt;
        opt.timeout_ms = 3000;
        Outcome o = Run({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(c.sent), ts::Stall(STALL_MS)},
                        {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.5")}, false, opt);
        EXPECT_EQ(o.ended, "the server did not answer within 0.5 s");
        EXPECT_GE(o.ms, LIMIT_MS);
        EXPECT_LT(o.ms, LIMIT_MS + MARGIN_MS);
        ASSERT_GE(o.out.size(), 3u);
        EXPECT_EQ(Lines(o.out.begin() + 3, o.out.end()), c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// A server that stops inside a frame is silent too: after
// ATTNWATCH_SILENCE_WARN seconds the warning comes while the client goes on
// waiting, and the frame, when its rest comes, is taken whole and brings
// the all-clear.
TEST_F(Runtime, SilenceInsideAFrameIsSaid)
{
    const std::string frame = Frame(T, 10.0f);
    struct Case {
        const char* where;
        size_t cut; // bytes of the frame sent before the server stops
    } cases[] = {{"inside the header", 8 + 6}, {"inside the body", 8 + 12 + 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ts::ServerOptions opt;
        opt.timeout_ms = RUN_TIMEOUT_MS;
        Outcome o = Run(Registered({ts::Send(Param() + frame.substr(0, c.cut)), ts::Stall(1500),
                                    ts::Send(frame.substr(c.cut) + "TRMNT...")}),
                        {ts::SetEnv("ATTNWATCH_SILENCE_WARN", "0.3")}, false, opt);
        EXPECT_EQ(o.ended, "the server ended the transmission (TRMNT...)");
        EXPECT_EQ(ts::Count(o.err, "attnwatch: no frame from the server for 0.3 s; the connection is still open"), 1)
            << o.run.err;
        // The silence's length in whole seconds depends on the machine's pace.
        int again = 0;
        for (const std::string& l : o.err)
            again += l.rfind("attnwatch: frames again after ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(again, 1) << o.run.err;
        EXPECT_EQ(ts::Count(o.out, "agc( maxAmp^2=56.00 + 10.00, att=0)"), 1);
    }
}

// A server whose connection lives but that sends nothing mid-run: after
// ATTNWATCH_SILENCE_WARN seconds one warning and the status, the all-clear
// with the next frame. A suspension the server announced is no silence:
// no warning until the next frame, however long it lasts.
TEST_F(Runtime, SilenceMidRunIsSaidAndCleared)
{
    std::string err_file = dir.File("err.txt");
    ASSERT_EQ(ts::WriteFile(err_file, ""), 0);
    ts::NotifySocket notify(dir.File("notify"));
    ASSERT_TRUE(notify.Good());
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.timeout_ms = RUN_TIMEOUT_MS;
    ASSERT_EQ(server.Start(Registered({ts::Send(Param() + Frame(T, 10.0f)), ts::Stall(2600), ts::Send(Frame(T + 1, 10.0f)),
                                       ts::Send("SSPND..."), ts::Stall(1600),
                                       ts::Send(Param() + Frame(T + 2, 10.0f) + "TRMNT...")}),
                           opt),
              0);
    ts::Process p;
    ts::OutputFiles files{dir.File("out.txt"), err_file};
    ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"},
                      Env({ts::SetEnv("ATTNWATCH_SILENCE_WARN", "0.5"), ts::SetEnv("NOTIFY_SOCKET", dir.File("notify")),
                           ts::SetEnv("JOURNAL_STREAM", ts::StreamId(err_file))}),
                      dir.path(), files, "./attnwatch"),
              0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    ts::ServerResult s = server.Finish();
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(s.failures.empty()) << s.failures[0];
    Lines said = ts::Starting(ts::SplitLines(ts::ReadFile(err_file)), "<");
    ASSERT_EQ(said.size(), 3u) << ts::ReadFile(err_file);
    EXPECT_EQ(said[0], "<4>attnwatch: no frame from the server for 0.5 s; the connection is still open");
    const std::string again = "<5>attnwatch: frames again after ";
    ASSERT_EQ(said[1].rfind(again, 0), 0u) << said[1];
    long silent_s = atol(said[1].c_str() + again.size());
    EXPECT_GE(silent_s, 1);
    EXPECT_EQ(said[1], again + std::to_string(silent_s) + " s without");
    EXPECT_EQ(said[2], "<5>attnwatch: run ended: the server ended the transmission (TRMNT...)");
    Lines status = notify.Received();
    EXPECT_EQ(ts::Count(status, "STATUS=No frame from the server for 0.5 s"), 1);
    EXPECT_EQ(ts::Count(status, "STATUS=Frames again after " + std::to_string(silent_s) + " s without"), 1);
    // Standard output as ever.
    EXPECT_EQ(ts::Count(ts::SplitLines(ts::ReadFile(files.out)), "agc( maxAmp^2=56.00 + 10.00, att=0)"), 3);
}

// A stop request while a switch program runs, with 300 frames queued on the
// connection, each of which would report a level above the threshold at
// aveT 0: the program running is let finish, no other starts, and the run
// ends with its end report as soon as that program has ended, whatever is
// still queued. The program holds until the test has sent the signal.
TEST_F(Runtime, StopRequestStopsTheSwitching)
{
    std::string count = dir.File("on.count");
    std::string go = dir.File("go");
    WriteProgram("on", "#!/bin/sh\nn=$(cat '" + count + "' 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > '" + count +
                           "'\n: > '" + dir.File("on.started") + "'$n\nwhile [ ! -e '" + go +
                           "' ]; do sleep 0.02; done\n");
    std::string frames;
    for (int i = 0; i < 300; i++)
        frames += Frame(T + i, 1000.0f);
    struct Case {
        int sig;
        bool local;
    } cases[] = {{SIGTERM, false}, {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.local ? " local" : " tcp"));
        remove(count.c_str());
        remove(go.c_str());
        remove(dir.File("on.started1").c_str());
        ts::FakeServer server;
        ts::ServerOptions opt;
        if (c.local)
            opt.local_path = dir.File("rs.sock");
        opt.timeout_ms = RUN_TIMEOUT_MS;
        ASSERT_EQ(server.Start(Registered({ts::Send(Param() + frames)}), opt), 0);
        ts::Process p;
        ts::OutputFiles files{dir.File("out.txt"), dir.File("err.txt")};
        ASSERT_EQ(p.Start(ATTNWATCH_BIN,
                          {c.local ? "-1" : std::to_string(server.Port()), c.local ? "rs.sock" : "127.0.0.1", "0"},
                          Env({}), dir.path(), files, "./attnwatch"),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir.File("on.started1")));
        ASSERT_EQ(p.Signal(c.sig), 0);
        ASSERT_EQ(ts::WriteFile(go, ""), 0);
        Clock::time_point t0 = Clock::now();
        ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
        long ms = MsSince(t0);
        server.Finish();
        EXPECT_TRUE(r.exited) << "signal " << r.term_signal;
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(ts::ReadFile(count), "1\n");
        // The program's end is seen within 10 ms; the rest is the end.
        EXPECT_LT(ms, 3000);
        Lines out = ts::SplitLines(ts::ReadFile(files.out));
        Lines err = ts::SplitLines(ts::ReadFile(files.err));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Data: 100\tRetCode: 0");
        EXPECT_LT(ts::Count(out, LEVEL_HIGH_REPORT), 300);
        EXPECT_EQ(ts::Starting(err, "attnwatch: starting switch-").size(), 1u) << ts::ReadFile(files.err);
        ASSERT_GE(err.size(), 2u);
        EXPECT_EQ(err[err.size() - 2], " : Success");
        const char* name = c.sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(err.back(), RUN_ENDED + "stopped by " + name);
    }
}

// Standard output to a file, as under a service manager: each step's lines
// are in the file while the server stalls after it, before the run ends;
// and an attenuator program finds the report that started it in the file.
TEST_F(Runtime, OutputReachesAFileAsItIsWritten)
{
    std::string seen = dir.File("seen.log");
    std::string out_file = dir.File("out.txt");
    WriteProgram("on", "#!/bin/sh\ncp '" + out_file + "' '" + seen + "'\n");
    struct Case {
        const char* what;
        std::string sends;
        std::string last_line; // of the step, expected in the file during the stall
    } cases[] = {
        {"registration", "", "Connected to Radarserver"},
        {"print-out", Param(), "Attn: 0"},
        {"suspension", Param() + "SSPND...", "CLIENT: Waiting for initialization sequence..."},
        {"report", Param() + Frame(T, 10.0f), "agc( maxAmp^2=56.00 + 10.00, att=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::FakeServer server;
        std::vector<ts::Step> rest;
        if (!c.sends.empty())
            rest.push_back(ts::Send(c.sends));
        rest.push_back(ts::Stall(1000));
        rest.push_back(ts::Send("TRMNT..."));
        ASSERT_EQ(server.Start(Registered(rest), ts::ServerOptions()), 0);
        ts::Process p;
        ts::OutputFiles files;
        files.out = out_file;
        ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, Env({}), dir.path(), files,
                          "./attnwatch"),
                  0);
        // Watch the file while the server stalls; the end report comes only
        // after the stall.
        bool in_file_before_end = false;
        bool ended = false;
        Clock::time_point t0 = Clock::now();
        while (MsSince(t0) < RUN_TIMEOUT_MS && !in_file_before_end && !ended) {
            Lines now = ts::SplitLines(ts::ReadFile(out_file));
            ended = ts::Has(now, "Data: -1\tRetCode: 0") || ts::Has(now, "Data: 100\tRetCode: 0");
            in_file_before_end = !ended && ts::Has(now, c.last_line);
            Sleep(10);
        }
        ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
        server.Finish();
        EXPECT_TRUE(in_file_before_end) << ts::ReadFile(out_file);
        EXPECT_EQ(r.exit_status, 0);
    }
    // The switch-in program copies the output file when it starts.
    ts::FakeServer server;
    ASSERT_EQ(server.Start(Registered({ts::Send(Param() + Frame(T, 1000.0f) + "TRMNT...")}), ts::ServerOptions()), 0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = out_file;
    ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, Env({}), dir.path(), files,
                      "./attnwatch"),
              0);
    p.Wait(RUN_TIMEOUT_MS);
    server.Finish();
    Lines copy = ts::SplitLines(ts::ReadFile(seen));
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.back(), LEVEL_HIGH_REPORT);
}

const char LOST_NOSPC[] = "Standard output failed: No space left on device; output is lost until it can be written again";
const char LOST_PIPE[] = "Standard output failed: Broken pipe; output is lost until it can be written again";

// Standard output on a full device: the loss is said once on standard
// error, the run goes on and switches as before, to the end report.
TEST_F(Runtime, FullDeviceIsReportedOnce)
{
    std::string log = dir.File("on.log");
    WriteProgram("on", "#!/bin/sh\necho on >> '" + log + "'\n");
    ts::FakeServer server;
    ASSERT_EQ(server.Start(Registered({ts::Send(Param() + Frame(T, 1000.0f) + Frame(T + 1, 10.0f) +
                                                Frame(T + 2, 1000.0f) + "TRMNT...")}),
                           ts::ServerOptions()),
              0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = "/dev/full";
    ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, Env({}), dir.path(), files,
                      "./attnwatch"),
              0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    ts::ServerResult s = server.Finish();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(s.peer_closed);
    Lines err = ts::SplitLines(r.err);
    EXPECT_EQ(ts::Count(err, LOST_NOSPC), 1) << r.err;
    EXPECT_EQ(ts::SplitLines(ts::ReadFile(log)), Lines({"on", "on"}));
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[err.size() - 2].rfind(" : ", 0), 0u); // the end report's last line
    EXPECT_EQ(err.back(), RUN_ENDED + "the server ended the transmission (TRMNT...)");
}

// Standard output into a file that may grow to limit bytes (writes beyond
// it fail with EFBIG, SIGXFSZ ignored), standard error captured; against
// the local socket "rs.sock", so that every run prints the same bytes.
ts::RunResult RunWithOutputLimit(const std::vector<ts::Step>& script, const std::vector<ts::EnvVar>& env, long limit,
                                 const std::string& cwd, const std::string& out_file)
{
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.local_path = cwd + "/rs.sock";
    EXPECT_EQ(server.Start(script, opt), 0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = out_file;
    EXPECT_EQ(p.Start("/bin/sh",
                      {"-c", "trap '' XFSZ; exec prlimit --fsize=\"$0\" \"$@\"", std::to_string(limit), ATTNWATCH_BIN,
                       "-1", "rs.sock", "0"},
                      env, cwd, files),
              0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    ts::ServerResult s = server.Finish();
    EXPECT_TRUE(s.failures.empty()) << s.failures[0];
    EXPECT_EQ(r.exit_status, 0);
    return r;
}

// Standard output that fails in the middle of a report is said with its own
// error, whatever failed after it before the loss was noticed: a metrics
// file that cannot be written, a notification nobody receives. The limit
// cuts the first report's first line.
TEST_F(Runtime, LostOutputIsSaidWithItsOwnError)
{
    const std::string lost =
        std::string("Standard output failed: ") + strerror(EFBIG) + "; output is lost until it can be written again";
    std::vector<uint16_t> zeros(8, 0);
    std::string idle = ts::DataMessage(ts::Body16(zeros, zeros, ts::StatusBlock(T, 5.0f, 10.0f)));
    std::vector<ts::Step> script = Registered({ts::Send(Param() + idle + "TRMNT...")});
    struct Case {
        const char* what;
        ts::EnvVar env;
    } cases[] = {
        {"metrics file not written", ts::SetEnv("ATTNWATCH_METRICS_FILE", dir.File("absent/attnwatch.prom"))},
        {"notification not received", ts::SetEnv("NOTIFY_SOCKET", dir.File("absent.sock"))},
    };
    std::string out_file = dir.File("out.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ts::EnvVar> env = Env({c.env});
        RunWithOutputLimit(script, env, 1 << 20, dir.path(), out_file);
        std::string whole = ts::ReadFile(out_file);
        size_t report = whole.find("\nSun Sep  9 01:46:40 2001\n");
        ASSERT_NE(report, std::string::npos) << whole;
        ts::RunResult r = RunWithOutputLimit(script, env, (long)report + 5, dir.path(), out_file);
        EXPECT_EQ(ts::ReadFile(out_file), whole.substr(0, report + 5));
        Lines err = ts::SplitLines(r.err);
        EXPECT_EQ(ts::Starting(err, "Standard output failed: "), Lines({lost})) << r.err;
    }
}

// Standard output into a named pipe whose reader goes away and comes back:
// the loss is said when the reader has gone, writing resumes when it is
// back, and a new loss after that is said again. The server sends each
// frame only once the test has made the change before it, so the order
// holds however slowly either side runs.
TEST_F(Runtime, OutputResumesAfterALoss)
{
    std::string fifo = dir.File("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    const std::string gone = dir.File("reader-gone");
    const std::string back = dir.File("reader-back");
    const std::string gone_again = dir.File("reader-gone-again");
    ts::ServerOptions opt;
    opt.timeout_ms = 30000;
    ts::FakeServer server;
    ASSERT_EQ(server.Start(Registered({ts::Send(Param() + Frame(T, 10.0f)), ts::AwaitFile(gone),
                                       ts::Send(Frame(T + 1, 10.0f)), ts::AwaitFile(back),
                                       ts::Send(Frame(T + 2, 10.0f)), ts::AwaitFile(gone_again),
                                       ts::Send("TRMNT...")}),
                           opt),
              0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = fifo;
    files.err = dir.File("err.txt");
    ASSERT_EQ(p.Start(ATTNWATCH_BIN, {std::to_string(server.Port()), "127.0.0.1", "0"}, Env({}), dir.path(), files,
                      "./attnwatch"),
              0);
    std::string got;
    // Reads what is there until text appears or ms pass; true when it did.
    auto read_until = [&](const std::string& text, int ms) {
        Clock::time_point t0 = Clock::now();
        while (MsSince(t0) < ms) {
            char buf[4096];
            ssize_t n = read(rfd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, (size_t)n);
            if (got.find(text) != std::string::npos)
                return true;
            Sleep(10);
        }
        return false;
    };
    auto err_until = [&](int count, int ms) {
        Clock::time_point t0 = Clock::now();
        while (MsSince(t0) < ms) {
            if (ts::Count(ts::SplitLines(ts::ReadFile(files.err)), LOST_PIPE) >= count)
                return true;
            Sleep(10);
        }
        return false;
    };
    EXPECT_TRUE(read_until("Sun Sep  9 01:46:40 2001", 20000)) << got;
    close(rfd); // the second report goes nowhere
    ASSERT_EQ(ts::WriteFile(gone, ""), 0);
    EXPECT_TRUE(err_until(1, 20000));
    rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    ASSERT_EQ(ts::WriteFile(back, ""), 0);
    EXPECT_TRUE(read_until("Sun Sep  9 01:46:42 2001\n", 20000)) << got;
    EXPECT_TRUE(read_until("agc( maxAmp^2=56.00 + 10.00, att=0)\n", 20000)) << got;
    close(rfd); // the end report goes nowhere
    ASSERT_EQ(ts::WriteFile(gone_again, ""), 0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    ts::ServerResult s = server.Finish();
    EXPECT_TRUE(s.failures.empty()) << s.failures[0];
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(got.find("Sun Sep  9 01:46:41 2001"), std::string::npos);
    Lines err = ts::SplitLines(ts::ReadFile(files.err));
    EXPECT_EQ(ts::Count(err, LOST_PIPE), 2) << ts::ReadFile(files.err);
}

// Control characters in the server's answer, in the echo's name and in
// strRealTime print in their escaped form; printable text as it is.
TEST_F(Runtime, PeerTextPrintsEscaped)
{
    Outcome o = Run(Registered({ts::Send(Param(Params("2001\r\nData: 100\tRetCode: 0"), Echo("at\x1b[2Jten")) +
                                         "TRMNT...")},
                               "Data client\nData: 1\tRetCode: 0\x7f"));
    EXPECT_TRUE(ts::Has(o.out, "Time: 2001\\r\\nData: 100\\tRetCode: 0")) << o.run.out;
    EXPECT_TRUE(ts::Has(o.out, "Name: at\\x1b[2Jten")) << o.run.out;
    EXPECT_EQ(ts::Count(o.out, "Data: 100\tRetCode: 0"), 1); // the end report only
    Lines err = o.err;
    ASSERT_EQ(err.size(), 3u) << o.run.err;
    EXPECT_EQ(o.ended, "the server ended the transmission (TRMNT...)");
    EXPECT_EQ(err[1], "Data client\\nData: 1\\tRetCode: 0\\x7f");
}

} // namespace
