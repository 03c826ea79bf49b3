// End to end: radarsim, attnwatch and the attenuator switch programs in a
// temporary folder, and radarsim against misbehaving clients.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "simtest.h"

namespace {

// Level figures of one attenuator line: the echo quality and dB(NPw1).
struct AGC {
    double amp;
    double noise;
    int att;
};

bool ParseAgc(const std::string& line, AGC* a)
{
    return sscanf(line.c_str(), "agc( maxAmp^2=%lf + %lf, att=%d)", &a->amp, &a->noise, &a->att) ==
           3;
}

TEST_F(RadarsimTest, ClosedLoopSwitchesInThenOutAndEnds)
{
    // Course 70 up to 90 dB over 300 s and back over the next 300 s, dwell
    // 1 s, 600 frames, windows of 20 frames. The level crosses 83 dB upward
    // while attenuation is 0 (switch in) and 78 dB (68 + 10) downward while it
    // is 10 (switch out); 200 times real time keeps the run near 3 s.
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN,
                        {"--once", "--speed", "200", "--duration", "600", "--level-course",
                         "70,90,600", "--log-dir", ".", "--control", "ctl", "-1", "sim"},
                        {}, dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    ts::Process cli;
    ASSERT_EQ(cli.Start(ATTNWATCH_BIN, {"-1", "sim", "20"},
                        {ts::SetEnv("RADARSIM_CONTROL", "ctl"),
                         ts::SetEnv("ATTNWATCH_ATTN_ON", StandIn("on", SWITCH_ON_BIN)),
                         ts::SetEnv("ATTNWATCH_ATTN_OFF", StandIn("off", SWITCH_OFF_BIN))},
                        dir, Logs("attnwatch")),
              0);
    ASSERT_EQ(ts::ExitCode(cli.Wait(25000)), 0);
    ASSERT_EQ(ts::ExitCode(srv.Wait(5000)), 0);

    // Switched in, then out. A report that comes before radarsim's new
    // parameter block may start the same program again; repeats collapse.
    std::vector<std::string> sw;
    for (const std::string& w : ts::SplitLines(ts::ReadFile(dir + "/switches.txt")))
        if (sw.empty() || sw.back() != w)
            sw.push_back(w);
    EXPECT_EQ(sw, (std::vector<std::string>{"on", "off"}));

    std::vector<std::string> out = ts::SplitLines(ts::ReadFile(dir + "/attnwatch.out"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Data: 468\tRetCode: 0");

    // The parameter blocks announce 0, 10, 0 in this order, and every
    // attenuator line carries the attenuation of the block before it.
    std::vector<int> attn;
    int current = -1;
    std::vector<AGC> agc;
    for (const std::string& l : out) {
        int a = 0;
        if (sscanf(l.c_str(), "Attn: %d", &a) == 1) {
            attn.push_back(a);
            current = a;
        }
        AGC g;
        if (ParseAgc(l, &g)) {
            EXPECT_EQ(g.att, current) << l;
            // NPw1 is 1e5 (50 dB) without and 1e4 (40 dB) with the attenuator.
            EXPECT_NEAR(g.noise, g.att == 10 ? 40.0 : 50.0, 0.05) << l;
            agc.push_back(g);
        }
    }
    EXPECT_EQ(attn, (std::vector<int>{0, 10, 0}));
    // First window: frames 0 to 19, mean level 70 + 9.5 / 15 = 70.63 dB.
    ASSERT_FALSE(agc.empty());
    EXPECT_NEAR(agc.front().amp + agc.front().noise, 70.63, 0.3);

    std::string events = ts::ReadFile(dir + "/rdsrv.log");
    size_t in = events.find("Attenuator switched in");
    size_t outp = events.find("Attenuator switched out");
    ASSERT_NE(in, std::string::npos);
    ASSERT_NE(outp, std::string::npos);
    EXPECT_LT(in, outp);
    EXPECT_NE(events.find("Transmission terminated <600 frames"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat((dir + "/sim").c_str(), &st), 0) << "socket left behind";
}

// ---- misbehaving clients --------------------------------------------------

struct BadClient {
    const char* what;
    std::string send; // bytes the client sends before it closes
    const char* logged;
    const char* log_file;
};

TEST_F(RadarsimTest, BadClientsEndOnlyTheirConnection)
{
    // The registration record with the name and password the server takes,
    // announcing size bytes.
    auto record = [](uint32_t size, const char* pass) {
        ts::RegisterDcFields f;
        f.Name = "atten";
        f.Pass = pass;
        f.size = size;
        return ts::RegisterDcBytes(f);
    };
    const std::string good = record(108, "atten");
    const std::string wrong_pass = record(108, "guess");
    const std::string short_rec = record(100, "atten");
    const std::string long_rec = record(200, "atten");
    const BadClient cases[] = {
        {"wrong signature", "CLIENTXX" + good, "Bad signature from client: 'CLIENTXX'",
         "netsrv.log"},
        {"short record", "CLIENT.." + short_rec,
         "Short registration record: 100 bytes announced", "netsrv.log"},
        {"oversized record", "CLIENT.." + long_rec + std::string(92, 'x'),
         "Oversized registration record: 200 bytes announced", "netsrv.log"},
        {"closes after the signature", "CLIENT..",
         "Client closed the connection before the registration record", "netsrv.log"},
        {"closes inside the record", "CLIENT.." + good.substr(0, 50),
         "Client closed the connection before the registration record", "netsrv.log"},
        {"wrong password", "CLIENT.." + wrong_pass, "Registration refused", "srvctrl.log"},
    };

    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--fast", "--frames", "3", "--log-dir", ".", "-1", "sim"}, {},
                        dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    for (const BadClient& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ConnectLocal(dir + "/sim");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.send.data(), c.send.size(), 0), (ssize_t)c.send.size());
        if (strcmp(c.what, "wrong password") != 0)
            shutdown(fd, SHUT_WR);
        std::string answer = ReadUntilClosed(fd);
        close(fd);
        EXPECT_NE(answer.compare(0, 11, "Data client"), 0) << answer;
        if (strcmp(c.what, "wrong password") == 0) {
            EXPECT_FALSE(answer.empty()) << "a refused client gets an answer text";
        }

        // The next client is served in full: answer, echo, parameter
        // block, three frames of 468 bytes and the end.
        fd = ConnectLocal(dir + "/sim");
        ASSERT_GE(fd, 0);
        std::string reg = ts::ClientRequest("atten", "atten");
        ASSERT_EQ(send(fd, reg.data(), reg.size(), 0), (ssize_t)reg.size());
        std::string got = ReadUntilClosed(fd);
        close(fd);
        EXPECT_EQ(got.compare(0, 11, "Data client"), 0);
        size_t text = got.find('\0');
        ASSERT_NE(text, std::string::npos);
        // answer, 108 echo, 8 + 112 + 108 parameters, 3 x (8 + 12 + 468), 8
        EXPECT_EQ(got.size(), text + 1 + 108 + 228 + 3 * 488 + 8);
        EXPECT_EQ(got.substr(got.size() - 8), "TRMNT...");

        EXPECT_NE(ts::ReadFile(dir + "/" + c.log_file).find(c.logged), std::string::npos);
    }
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    struct stat st;
    EXPECT_NE(stat((dir + "/sim").c_str(), &st), 0) << "socket left behind";
}

// ---- control datagrams ------------------------------------------------------

// Runs in the test's folder for as long as it lives: local socket paths
// hold 13 characters, and radarsim answers a sender by its path.
class InFolder {
public:
    explicit InFolder(const std::string& dir)
    {
        saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok_ = saved_ >= 0 && chdir(dir.c_str()) == 0;
    }
    ~InFolder()
    {
        if (saved_ >= 0) {
            EXPECT_EQ(fchdir(saved_), 0);
            close(saved_);
        }
    }
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// A bound datagram socket that sends to radarsim's control socket and
// takes its answers.
int ControlClient(const char* path)
{
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    if (fd >= 0 && bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one datagram to ctl and returns the answer, empty when none came
// within two seconds.
std::string Command(int fd, const std::string& datagram)
{
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "ctl");
    if (sendto(fd, datagram.data(), datagram.size(), 0, (struct sockaddr*)&a, sizeof a) !=
        (ssize_t)datagram.size())
        return "send failed";
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
        return "";
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

TEST_F(RadarsimTest, ControlTakesOnlyWholeKnownCommands)
{
    InFolder here(dir);
    ASSERT_TRUE(here.ok());
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--control", "ctl", "--log-dir", ".", "-1", "sim"}, {}, dir,
                        Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/ctl"));
    int fd = ControlClient("tsw");
    ASSERT_GE(fd, 0);
    struct Case {
        std::string datagram;
        const char* answer;
        const char* logged;
    };
    // Two halves of a command are two refused datagrams, never one command.
    const Case cases[] = {
        {"ATT", "REFUSED.", "Control datagram of 3 bytes refused, a command has 8"},
        {"N-ON.", "REFUSED.", "Control datagram of 5 bytes refused, a command has 8"},
        {"ATTN-ON.ATTN-ON.", "REFUSED.", "Control datagram of 16 bytes refused, a command has 8"},
        {"", "REFUSED.", "Control datagram of 0 bytes refused, a command has 8"},
        {"ATTN-UP.", "REFUSED.", "Unknown switch command 'ATTN-UP.' refused"},
        {std::string("ATTN\x1b[2J", 8), "REFUSED.", "Unknown switch command 'ATTN\\x1b[2J' refused"},
        {"ATTN-ON.", "ATTN=10.", "ATTN-ON."},
        {"ATTN-OFF", "ATTN=0..", "ATTN-OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        EXPECT_EQ(Command(fd, c.datagram), c.answer);
        EXPECT_NE(ts::ReadFile(dir + "/srvctrl.log").find(c.logged), std::string::npos) << c.logged;
    }
    close(fd);
    unlink("tsw");
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    // In once and out once: no refused datagram moved the attenuator.
    std::string events = ts::ReadFile(dir + "/rdsrv.log");
    size_t in = events.find("Attenuator switched in");
    ASSERT_NE(in, std::string::npos);
    EXPECT_EQ(events.find("Attenuator switched in", in + 1), std::string::npos);
}

// ---- the switch programs ----------------------------------------------------

struct SwitchCase {
    const char* binary;
    const char* answer; // what the stand-in for radarsim answers; null: nothing
    int status;
    const char* out;
    const char* err;
};

TEST_F(RadarsimTest, SwitchProgramsSayWhatRadarsimAnswered)
{
    InFolder here(dir);
    ASSERT_TRUE(here.ok());
    const SwitchCase cases[] = {
        {SWITCH_ON_BIN, "ATTN=10.", 0, "radarsim-attn-on: attenuator in, 10 dB\n", ""},
        {SWITCH_ON_BIN, "ATTN=0..", 1, "radarsim-attn-on: attenuator out, 0 dB\n", ""},
        {SWITCH_OFF_BIN, "ATTN=0..", 0, "radarsim-attn-off: attenuator out, 0 dB\n", ""},
        {SWITCH_ON_BIN, "REFUSED.", 1, "", "radarsim-attn-on: radarsim refused the command\n"},
        {SWITCH_OFF_BIN, "ATTN=5..", 1, "", "radarsim-attn-off: bad acknowledgement from radarsim\n"},
        {SWITCH_ON_BIN, nullptr, 1, "", "radarsim-attn-on: no acknowledgement from radarsim\n"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(std::string(c.binary) + " " + (c.answer ? c.answer : "(none)"));
        int ctl = ControlClient("ctl"); // radarsim's side, played by the test
        ASSERT_GE(ctl, 0);
        ts::Process sw;
        ASSERT_EQ(sw.Start(c.binary, {}, {ts::SetEnv("RADARSIM_CONTROL", "ctl")}, dir), 0);
        struct pollfd p = {ctl, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        char cmd[16];
        struct sockaddr_un from;
        socklen_t from_len = sizeof from;
        ASSERT_EQ(recvfrom(ctl, cmd, sizeof cmd, 0, (struct sockaddr*)&from, &from_len), 8);
        EXPECT_EQ(std::string(cmd, 8), c.binary == std::string(SWITCH_ON_BIN) ? "ATTN-ON." : "ATTN-OFF");
        if (c.answer != nullptr) {
            ASSERT_EQ(sendto(ctl, c.answer, 8, 0, (struct sockaddr*)&from, from_len), 8);
        }
        ts::RunResult r = sw.Wait(5000);
        close(ctl);
        unlink("ctl");
        EXPECT_EQ(ts::ExitCode(r), c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // --help tells what the program does, and sends nothing.
    for (const char* bin : {SWITCH_ON_BIN, SWITCH_OFF_BIN}) {
        ts::RunResult r = ts::RunProcess(bin, {"--help"}, {ts::UnsetEnv("RADARSIM_CONTROL")}, dir, 5000);
        EXPECT_EQ(ts::ExitCode(r), 0);
        EXPECT_EQ(r.out.compare(0, 7, "Usage: "), 0) << r.out;
        EXPECT_NE(r.out.find("RADARSIM_CONTROL"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

// --version of the three programs: one line, exit status 0, nothing sent.
TEST_F(RadarsimTest, VersionOfEachProgram)
{
    struct {
        const char* bin;
        const char* name;
        const char* detail;
    } const rows[] = {
        {RADARSIM_BIN, "radarsim", "simulated radar data server"},
        {SWITCH_ON_BIN, "radarsim-attn-on", "attenuator switch of radarsim"},
        {SWITCH_OFF_BIN, "radarsim-attn-off", "attenuator switch of radarsim"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ts::RunResult run = ts::RunProcess(r.bin, {"--version"}, {ts::UnsetEnv("RADARSIM_CONTROL")}, dir, 5000);
        EXPECT_EQ(ts::ExitCode(run), 0);
        std::string head = std::string(r.name) + " ";
        std::string tail = std::string(" (") + r.detail + ")\n";
        ASSERT_GT(run.out.size(), head.size() + tail.size());
        EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
        EXPECT_EQ(run.err, "");
    }
}

// Started with standard error closed, radarsim would open its first log
// file as descriptor 2, and its messages on standard error would go into
// that log. The standard descriptors are opened onto /dev/null first.
TEST_F(RadarsimTest, ClosedStandardErrorTakesNoLogFile)
{
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0755), 0);
    std::string cmd = std::string("exec '") + RADARSIM_BIN + "' --log-dir logs -1 nodir/sim 2>&-";
    ts::RunResult r = ts::RunProcess("/bin/sh", {"-c", cmd}, {}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(r), 1);
    for (const char* f : {"netsrv.log", "srvctrl.log", "rdsrv.log", "error.log"})
        EXPECT_EQ(ts::ReadFile(dir + "/logs/" + f).find("radarsim: cannot serve"), std::string::npos) << f;
}

// A command that changes nothing is acknowledged all the same: the switch
// program would otherwise wait for its answer and fail.
TEST_F(RadarsimTest, RepeatedSwitchCommandIsAcknowledged)
{
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--control", "ctl", "--log-dir", ".", "-1", "sim"}, {}, dir, Logs("sim")), 0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/ctl"));
    struct {
        const char* bin;
        const char* out;
    } const steps[] = {
        {SWITCH_ON_BIN, "radarsim-attn-on: attenuator in, 10 dB\n"},
        {SWITCH_ON_BIN, "radarsim-attn-on: attenuator in, 10 dB\n"},
        {SWITCH_OFF_BIN, "radarsim-attn-off: attenuator out, 0 dB\n"},
        {SWITCH_OFF_BIN, "radarsim-attn-off: attenuator out, 0 dB\n"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.out);
        ts::RunResult r = ts::RunProcess(st.bin, {}, {ts::SetEnv("RADARSIM_CONTROL", "ctl")}, dir, 5000);
        EXPECT_EQ(ts::ExitCode(r), 0) << r.err;
        EXPECT_EQ(r.out, st.out);
    }
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
}

// ---- ending and starting again ----------------------------------------------

TEST_F(RadarsimTest, EveryStopSignalRemovesTheSocketFiles)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        ts::Process srv;
        ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--control", "ctl", "--log-dir", ".", "-1", "sim"}, {}, dir,
                            Logs("radarsim")),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
        ASSERT_TRUE(ts::WaitForPath(dir + "/ctl"));
        EXPECT_EQ(srv.Signal(sig), 0);
        EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
        struct stat st;
        EXPECT_NE(stat((dir + "/sim").c_str(), &st), 0) << "socket left behind";
        EXPECT_NE(stat((dir + "/ctl").c_str(), &st), 0) << "control socket left behind";
    }
}

// A TCP port on the loopback that nobody listens on just now.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, (struct sockaddr*)&a, sizeof a) == 0 &&
        getsockname(fd, (struct sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

int ConnectTcp(int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    for (int i = 0; i < 200; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof a) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        usleep(10000);
    }
    return -1;
}

TEST_F(RadarsimTest, TcpPortServesAgainRightAfterARun)
{
    int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    std::string req = ts::ClientRequest("atten", "atten");
    // The server closes first after "TRMNT...", so its end of each
    // connection lingers in TIME_WAIT when the second run binds the port.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        ts::Process srv;
        ASSERT_EQ(srv.Start(RADARSIM_BIN,
                            {"--once", "--fast", "--frames", "3", "--log-dir", ".", p, "127.0.0.1"},
                            {}, dir, Logs("radarsim")),
                  0);
        int fd = ConnectTcp(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
        std::string got = ReadUntilClosed(fd);
        close(fd);
        EXPECT_EQ(got.substr(got.size() - 8), "TRMNT...");
        EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0) << ts::ReadFile(dir + "/radarsim.err");
    }
}

// ---- clients that hold the server -------------------------------------------

double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Registers, and reads the whole session; its bytes.
std::string WholeSession(const std::string& path)
{
    int fd = ConnectLocal(path);
    if (fd < 0)
        return "";
    std::string req = ts::ClientRequest("atten", "atten");
    std::string got;
    if (send(fd, req.data(), req.size(), 0) == (ssize_t)req.size())
        got = ReadUntilClosed(fd);
    close(fd);
    return got;
}

TEST_F(RadarsimTest, ConnectionsThatNeverRegisterShareOneTimeLimit)
{
    // With a time limit of 1 s, four connections that say nothing or only
    // half a signature keep the next client waiting about 1 s, not 4.
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--fast", "--frames", "3", "--log-dir", ".", "-1", "sim"},
                        {ts::SetEnv("RADARSIM_TIME_LIMIT", "1")}, dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    std::vector<int> idle;
    for (int i = 0; i < 4; i++) {
        int fd = ConnectLocal(dir + "/sim");
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        if (i % 2 == 1) {
            ASSERT_EQ(send(fd, "CLI", 3, 0), 3);
        }
    }
    // The idle ones come first: the server has taken in all four.
    ASSERT_TRUE(ts::WaitForText(dir + "/netsrv.log", "Client connected", 4));
    double start = Seconds();
    std::string got = WholeSession(dir + "/sim");
    double took = Seconds() - start;
    EXPECT_EQ(got.compare(0, 11, "Data client"), 0);
    EXPECT_EQ(got.substr(got.size() >= 8 ? got.size() - 8 : 0), "TRMNT...");
    EXPECT_LT(took, 3.0) << "the idle connections were waited for one after the other";
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    // Those that sent nothing and those with half a signature alike.
    std::string net = ts::ReadFile(dir + "/netsrv.log");
    size_t first = net.find("Client timed out before the signature");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(net.find("Client timed out before the signature", first + 1), std::string::npos);
}

TEST_F(RadarsimTest, ClientThatNeverReadsIsDroppedAfterTheTimeLimit)
{
    // Large frames fill the socket buffers in a few hundred frames; the
    // client below registers and then reads nothing.
    const std::vector<std::vector<std::string>> modes = {
        {"--fast"}, {"--fast", "--control", "ctl"}, {"--speed", "2000"}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode.size() == 2 ? "--fast --control" : mode[0]);
        for (const char* log : {"/rdsrv.log", "/netsrv.log"})
            unlink((dir + log).c_str());
        std::vector<std::string> args = {"--frames", "600", "--htotal", "512", "--dual",
                                         "--log-dir", "."};
        args.insert(args.end(), mode.begin(), mode.end());
        args.insert(args.end(), {"-1", "sim"});
        ts::Process srv;
        ASSERT_EQ(srv.Start(RADARSIM_BIN, args, {ts::SetEnv("RADARSIM_TIME_LIMIT", "1")}, dir,
                            Logs("radarsim")),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
        int deaf = ConnectLocal(dir + "/sim");
        ASSERT_GE(deaf, 0);
        std::string req = ts::ClientRequest("atten", "atten");
        ASSERT_EQ(send(deaf, req.data(), req.size(), 0), (ssize_t)req.size());
        // The deaf client is being served before the next one connects.
        ASSERT_TRUE(ts::WaitForText(dir + "/rdsrv.log", "Parameter block sent"));
        std::string got = WholeSession(dir + "/sim");
        EXPECT_EQ(got.compare(0, 11, "Data client"), 0) << "the next client was not served";
        close(deaf);
        EXPECT_EQ(srv.Signal(SIGTERM), 0);
        EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
        EXPECT_NE(ts::ReadFile(dir + "/netsrv.log")
                      .find("Client read nothing within the time limit; connection dropped"),
                  std::string::npos);
    }
}


// ---- the control socket and the log files -----------------------------------

// A datagram socket bound to path and closed again: the file stays, as a
// killed radarsim leaves its sockets, and nobody serves it.
void StaleSocketFile(const std::string& path, int type)
{
    int fd = socket(AF_UNIX, type, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, (struct sockaddr*)&a, sizeof a), 0) << path;
    close(fd);
}

int DatagramQueueLength()
{
    int qlen = 10; // the kernel's default
    FILE* f = fopen("/proc/sys/net/unix/max_dgram_qlen", "r");
    if (f != nullptr) {
        if (fscanf(f, "%d", &qlen) != 1)
            qlen = 10;
        fclose(f);
    }
    return qlen;
}

// A sender that never reads its answers: radarsim's answers fill its
// queue, and radarsim must go on taking commands and serving clients.
TEST_F(RadarsimTest, ControlAnswersNeverWaitForASenderThatDoesNotRead)
{
    InFolder here(dir);
    ASSERT_TRUE(here.ok());
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN,
                        {"--fast", "--frames", "3", "--control", "ctl", "--log-dir", ".", "-1", "sim"},
                        {}, dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/ctl"));
    int deaf = ControlClient("deaf");
    ASSERT_GE(deaf, 0);
    struct sockaddr_un ctl;
    memset(&ctl, 0, sizeof ctl);
    ctl.sun_family = AF_UNIX;
    snprintf(ctl.sun_path, sizeof ctl.sun_path, "ctl");
    // Twice the answers the deaf socket's queue holds, and more; a send
    // that finds radarsim's own queue full waits for radarsim to read.
    const int want = 2 * DatagramQueueLength() + 50;
    int sent = 0;
    double end = Seconds() + 5.0;
    while (sent < want && Seconds() < end) {
        if (sendto(deaf, "ATTN-ON.", 8, MSG_DONTWAIT, (struct sockaddr*)&ctl, sizeof ctl) == 8)
            sent++;
        else
            usleep(1000);
    }
    EXPECT_EQ(sent, want) << "radarsim stopped taking commands";
    ts::RunResult sw = ts::RunProcess(SWITCH_OFF_BIN, {}, {ts::SetEnv("RADARSIM_CONTROL", "ctl")}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(sw), 0) << sw.err;
    EXPECT_EQ(sw.out, "radarsim-attn-off: attenuator out, 0 dB\n");
    EXPECT_EQ(WholeSession(dir + "/sim").compare(0, 11, "Data client"), 0) << "no client was served";
    close(deaf);
    unlink("deaf");
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    EXPECT_NE(ts::ReadFile(dir + "/error.log")
                  .find("Control answer ATTN=10. dropped: the sender cannot take it"),
              std::string::npos);
}

mode_t ModeOf(const std::string& path, gid_t* gid = nullptr)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (gid != nullptr)
        *gid = st.st_gid;
    return st.st_mode;
}

// A group of this process's that is not its own group, for the control
// socket; radarsim's own group when there is none (-1).
long OtherGroup()
{
    if (geteuid() == 0)
        return getegid() == 1 ? 2 : 1;
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n; i++)
        if (groups[i] != getegid())
            return (long)groups[i];
    return -1;
}

// Under the umask 000 the socket files and the logs would be everybody's
// to write: radarsim gives them their modes itself, makes its log folder
// with the folders above it, and sets the mode of a log an earlier run left.
TEST_F(RadarsimTest, SocketFilesAndLogsGetTheirModesWhateverTheUmask)
{
    const long group = OtherGroup();
    const std::string logs = dir + "/logs/new";
    const char* const files[] = {"netsrv.log", "srvctrl.log", "rdsrv.log", "error.log"};
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run == 0 ? "log folder missing" : "logs of the run before with mode 0666");
        std::string cmd = std::string("umask 000; exec '") + RADARSIM_BIN +
                          "' --control ctl --log-dir logs/new -1 sim";
        if (group >= 0)
            cmd += " --control-group " + std::to_string(group);
        ts::Process srv;
        ASSERT_EQ(srv.Start("/bin/sh", {"-c", cmd}, {}, dir, Logs("radarsim")), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/ctl")) << ts::ReadFile(dir + "/radarsim.err");
        gid_t gid = 0;
        EXPECT_EQ(ModeOf(dir + "/ctl", &gid), (mode_t)(S_IFSOCK | 0660));
        EXPECT_EQ((long)gid, group >= 0 ? group : (long)getegid());
        EXPECT_EQ(ModeOf(dir + "/sim"), (mode_t)(S_IFSOCK | 0660));
        EXPECT_EQ(ModeOf(dir + "/logs"), (mode_t)(S_IFDIR | 0750));
        EXPECT_EQ(ModeOf(logs), (mode_t)(S_IFDIR | 0750));
        for (const char* f : files)
            EXPECT_EQ(ModeOf(logs + "/" + f), (mode_t)(S_IFREG | 0640)) << f;
        EXPECT_EQ(srv.Signal(SIGTERM), 0);
        EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
        for (const char* f : files)
            ASSERT_EQ(chmod((logs + "/" + f).c_str(), 0666), 0);
    }
}

// A killed radarsim leaves its socket files: the next one replaces them.
// A socket somebody serves, and a path that is no socket, are refused and
// left as they are.
TEST_F(RadarsimTest, StaleSocketsAreReplacedAndServedOnesRefused)
{
    InFolder here(dir);
    ASSERT_TRUE(here.ok());
    StaleSocketFile("ctl", SOCK_DGRAM);
    StaleSocketFile("sim", SOCK_STREAM);
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--control", "ctl", "--log-dir", ".", "-1", "sim"}, {}, dir,
                        Logs("radarsim")),
              0);
    // Served once radarsim answers through both.
    ts::RunResult sw;
    for (int i = 0; i < 100; i++) {
        sw = ts::RunProcess(SWITCH_ON_BIN, {}, {ts::SetEnv("RADARSIM_CONTROL", "ctl")}, dir, 5000);
        if (ts::ExitCode(sw) == 0)
            break;
        usleep(50000);
    }
    EXPECT_EQ(sw.out, "radarsim-attn-on: attenuator in, 10 dB\n") << sw.err;
    int fd = ConnectLocal("sim");
    EXPECT_GE(fd, 0) << "the stale listening socket was not replaced";
    if (fd >= 0)
        close(fd);
    ASSERT_EQ(ts::WriteFile(dir + "/plain", "a file\n"), 0);
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--control", "ctl", "-1", "sim2"},
         "radarsim: cannot bind the control socket ctl: another program serves it\n"},
        {{"-1", "sim"}, "radarsim: cannot serve sim -1: another program serves it\n"},
        {{"--control", "plain", "-1", "sim3"},
         "radarsim: cannot bind the control socket plain: the path exists and is not a socket; "
         "it is left as it is\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"--log-dir", "other"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ts::RunResult r = ts::RunProcess(RADARSIM_BIN, args, {}, dir, 5000);
        EXPECT_EQ(ts::ExitCode(r), 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(ts::ReadFile(dir + "/plain"), "a file\n");
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    std::string events = ts::ReadFile(dir + "/rdsrv.log");
    EXPECT_NE(events.find("Stale socket removed: nobody served it <ctl>"), std::string::npos) << events;
    EXPECT_NE(events.find("Stale socket removed: nobody served it <sim>"), std::string::npos) << events;
}

// The group for the control socket in the tests that watch it being
// made: one of this process's other than its own, else its own.
long ControlGroup()
{
    long other = OtherGroup();
    return other >= 0 ? other : (long)getegid();
}

const char* const kLogs[] = {"error.log", "netsrv.log", "rdsrv.log", "srvctrl.log"};

// The names in folder: radarsim's logs and the extra ones, sorted.
std::vector<std::string> LogsAnd(std::vector<std::string> extra)
{
    extra.insert(extra.end(), std::begin(kLogs), std::end(kLogs));
    std::sort(extra.begin(), extra.end());
    return extra;
}

// A client that connects, or sends, the moment it finds a socket path must
// be taken: each path appears only once its socket listens and has its
// group. radarsim runs under a library that notes, at each listen and
// fchownat, what stands at the two paths.
TEST_F(RadarsimTest, SocketPathsAppearOnlyOnceTheirSocketsAreReady)
{
    const std::string group = std::to_string(ControlGroup());
    std::vector<ts::EnvVar> env = ts::Preloading(SOCKFILE_WATCH_LIB);
    env.push_back(ts::SetEnv("SOCKFILE_WATCH", "sim:ctl"));
    env.push_back(ts::SetEnv("SOCKFILE_NOTES", "notes.txt"));
    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN,
                        {"--control", "ctl", "--control-group", group, "--log-dir", ".", "-1", "sim"}, env,
                        dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    int fd = ConnectLocalOnce(dir + "/sim");
    EXPECT_GE(fd, 0) << "the first connect was refused: " << strerror(errno);
    if (fd >= 0)
        close(fd);
    ASSERT_TRUE(ts::WaitForPath(dir + "/ctl"));
    gid_t gid = 0;
    EXPECT_EQ(ModeOf(dir + "/ctl", &gid), (mode_t)(S_IFSOCK | 0660));
    EXPECT_EQ(std::to_string(gid), group);
    EXPECT_EQ(ModeOf(dir + "/sim"), (mode_t)(S_IFSOCK | 0660));
    EXPECT_EQ(ts::ReadFile(dir + "/notes.txt"), "listen sim absent ctl absent\n"
                                                "fchownat sim present ctl absent\n");
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    EXPECT_EQ(ts::FileNames(dir), LogsAnd({"notes.txt", "radarsim.err", "radarsim.out"}));
}

// A radarsim killed between its bind and its rename leaves its temporary
// name: the next one of the same process number passes it by and leaves
// it as it is. The shell's number is radarsim's, which it execs.
TEST_F(RadarsimTest, TemporaryNameThatIsTakenIsPassedBy)
{
    std::string cmd = std::string("echo left > .sim.$$.0; exec '") + RADARSIM_BIN + "' --log-dir . -1 sim";
    ts::Process srv;
    ASSERT_EQ(srv.Start("/bin/sh", {"-c", cmd}, {}, dir, Logs("radarsim")), 0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    int fd = ConnectLocalOnce(dir + "/sim");
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(srv.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(srv.Wait(5000)), 0);
    std::vector<std::string> left;
    for (const std::string& f : ts::FileNames(dir))
        if (f.compare(0, 5, ".sim.") == 0)
            left.push_back(f);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ts::ReadFile(dir + "/" + left[0]), "left\n");
    EXPECT_EQ(ts::FileNames(dir), LogsAnd({left[0], "radarsim.err", "radarsim.out"}));
}

// Whichever step of making a socket file fails, radarsim ends and leaves
// neither the socket's path nor its temporary name; a path that another
// program took meanwhile is left as it is.
TEST_F(RadarsimTest, SocketFileThatCannotBeMadeLeavesNothingBehind)
{
    const std::string group = std::to_string(ControlGroup());
    struct Case {
        const char* name;
        ts::EnvVar env;
        std::string err;
        std::vector<std::string> left; // besides the logs
        const char* logged;            // in error.log
    };
    const Case cases[] = {
        {"listen fails", ts::SetEnv("SOCKFILE_FAIL", "listen"), "radarsim: cannot serve sim -1\n", {},
         "Error in 'listen' <sim>"},
        {"the path is taken before the listening socket is put there",
         ts::SetEnv("SOCKFILE_TAKE", "listen:sim"), "radarsim: cannot serve sim -1\n", {"sim"},
         "Error in 'rename' <sim>"},
        {"the group cannot be given", ts::SetEnv("SOCKFILE_FAIL", "fchownat"),
         "radarsim: cannot give the control socket ctl the group " + group + ": Operation not permitted\n", {},
         ""},
        {"the path is taken before the control socket is put there",
         ts::SetEnv("SOCKFILE_TAKE", "fchownat:ctl"), "radarsim: cannot bind the control socket ctl\n",
         {"ctl"}, "Error in 'rename' <ctl>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string here = dir + "/case" + std::to_string(n++);
        ASSERT_EQ(mkdir(here.c_str(), 0700), 0);
        std::vector<ts::EnvVar> env = ts::Preloading(SOCKFILE_WATCH_LIB);
        env.push_back(c.env);
        ts::RunResult r = ts::RunProcess(
            RADARSIM_BIN, {"--control", "ctl", "--control-group", group, "--log-dir", ".", "-1", "sim"}, env,
            here, 5000);
        EXPECT_EQ(ts::ExitCode(r), 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ts::FileNames(here), LogsAnd(c.left));
        for (const std::string& f : c.left)
            EXPECT_EQ(ModeOf(here + "/" + f) & S_IFMT, (mode_t)S_IFREG) << f << " is not the file put there";
        EXPECT_NE(ts::ReadFile(here + "/error.log").find(c.logged), std::string::npos);
    }
}

// The default log folder radarsim-logs in the working folder: a symbolic
// link there is followed when it is radarsim's own, and refused when
// another user planted it.
TEST_F(RadarsimTest, DefaultLogFolderThatIsAnotherUsersLinkIsNotFollowed)
{
    ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(symlink("elsewhere", (dir + "/radarsim-logs").c_str()), 0);
    ts::RunResult own = ts::RunProcess(RADARSIM_BIN, {"-1", "no/sim"}, {ts::UnsetEnv("RADARSIM_LOG_DIR")}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(own), 1);
    EXPECT_EQ(own.err, "radarsim: cannot serve no/sim -1\n");
    EXPECT_EQ(ts::FileNames(dir + "/elsewhere"),
              (std::vector<std::string>{"error.log", "netsrv.log", "rdsrv.log", "srvctrl.log"}));
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user takes root to make";
    for (const char* f : {"error.log", "netsrv.log", "rdsrv.log", "srvctrl.log"})
        ASSERT_EQ(unlink((dir + "/elsewhere/" + f).c_str()), 0);
    ASSERT_EQ(lchown((dir + "/radarsim-logs").c_str(), 65534, 65534), 0);
    ts::RunResult planted = ts::RunProcess(RADARSIM_BIN, {"-1", "sim"}, {ts::UnsetEnv("RADARSIM_LOG_DIR")}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(planted), 1);
    EXPECT_EQ(planted.err, "radarsim: the log folder radarsim-logs is a symbolic link of another user; it "
                           "is not followed (--log-dir names a folder to take as it is)\n");
    EXPECT_TRUE(ts::FileNames(dir + "/elsewhere").empty());
    struct stat st;
    EXPECT_NE(stat((dir + "/sim").c_str(), &st), 0) << "served without its logs";
}

} // namespace
