// attnwatch tells the service manager where it stands. The test plays the
// service manager: a datagram socket bound in a temporary folder, named by
// NOTIFY_SOCKET, receives what attnwatch sends while it follows the fake
// radar server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "process.h"
#include "messages.h"
#include "notify_socket.h"

namespace {

const int32_t T = 1000000000; // 2001-09-09 01:46:40 UTC

// Ten heights, one channel, dwell 1 s, -10 dB noise floor.
std::string Param(int att)
{
    ts::InitDcFields ic = ts::StationParams(10, false, att);
    ic.DTime = 1000000;
    return ts::ParamMessage(ic);
}

// All moments 0: every height below the noise, so the best echo quality is
// -10 dB (intensity -10, variance term 0) and the level is -10 + dB(NPw1).
std::string Frame(int32_t tm, float tpow, float npw1)
{
    std::vector<uint16_t> zeros(10, 0);
    return ts::DataMessage(ts::Body16(zeros, zeros, ts::StatusBlock(tm, tpow, npw1)));
}

// With aveT 2 and a dwell of 1 s every window holds two frames. First two
// transmitting frames at NPw1 1e9 (90 dB: level 80), then a suspension, a
// new parameter block and two frames of a radar that does not transmit.
std::vector<ts::Step> Script()
{
    return {ts::ExpectBytes(ts::ClientRequest("atten", "atten")),
            ts::Send(ts::Answer("Data client")),
            ts::Send(Param(0) + Frame(T, 20, 1e9f) + Frame(T + 1, 20, 1e9f)),
            ts::Send("SSPND..." + Param(0) + Frame(T + 2, 5, 1e9f) + Frame(T + 3, 5, 1e9f)),
            ts::Send("TRMNT...")};
}

class Notify : public ::testing::Test {
protected:
    // One run of attnwatch against the script; env changes its environment.
    ts::RunResult Run(const std::vector<ts::EnvVar>& env, const std::string& tz = "UTC")
    {
        // A local socket: the same "Host:" line in every run.
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.local_path = dir.File("rs");
        EXPECT_EQ(server.Start(Script(), opt), 0);
        std::vector<ts::EnvVar> all = env;
        all.push_back(ts::SetEnv("TZ", tz));
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "rs", "2"}, all,
                                         dir.path(), 15000, "./attnwatch");
        ts::ServerResult sr = server.Finish();
        EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        return r;
    }
    ts::TempDir dir{"notify-"};
};

// The same texts whatever the local time zone: the times are UTC, and say
// so. The socket by a path and in the abstract namespace.
TEST_F(Notify, ReadyAfterRegistrationThenStatusPerReportAndOnSuspension)
{
    std::vector<std::string> want = {
        "READY=1\nSTATUS=Registered with the radar data server, waiting for the parameter block",
        "STATUS=Level 80.00 dB at attenuation 0 dB; window of 2 frames, last frame 2001-09-09 01:46:41 UTC",
        "STATUS=Transmission suspended, waiting for the initialization sequence",
        "STATUS=Radar idle (not transmitting) at attenuation 0 dB; window of 2 frames, last frame 2001-09-09 "
        "01:46:43 UTC",
        "STOPPING=1\nSTATUS=Run ended: the server ended the transmission (TRMNT...)"};
    std::string abstract = "@attnwatch-notify-test-" + std::to_string(getpid());
    struct Case {
        const char* tz;
        std::string socket;
    } cases[] = {{"UTC", dir.File("notify")},
                 {"XYZ-5:30", dir.File("notify")},
                 {"Asia/Kolkata", dir.File("notify")},
                 {"ABC+7", abstract}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.socket);
        ts::NotifySocket sock(c.socket);
        ASSERT_TRUE(sock.Good());
        ts::RunResult r = Run({ts::SetEnv("NOTIFY_SOCKET", c.socket)}, c.tz);
        // The report lines the statuses describe.
        EXPECT_NE(r.out.find("agc( maxAmp^2=-10.00 + 90.00, att=0)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nSERVER: Transmission suspended!\n"), std::string::npos);
        EXPECT_EQ(sock.Received(), want);
    }
}

// The names NOTIFY_SOCKET may give: an absolute path that fills the socket
// address whole (108 bytes, no room for a NUL) is reached; a relative name
// is no form of the protocol and gets nothing, though a socket lies under
// that name in the client's working folder.
TEST_F(Notify, SocketNamesReachedAndRefused)
{
    std::string full = dir.path() + "/";
    full += std::string(108 - full.size(), 's');
    ASSERT_EQ(full.size(), 108u);
    struct Case {
        const char* what;
        std::string bound;  // where the played service manager listens
        std::string named;  // NOTIFY_SOCKET
        bool reached;
    } cases[] = {
        {"path of 108 bytes", full, full, true},
        {"relative name", dir.File("notify"), "notify", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::NotifySocket sock(c.bound);
        ASSERT_TRUE(sock.Good());
        Run({ts::SetEnv("NOTIFY_SOCKET", c.named)});
        std::vector<std::string> got = sock.Received();
        if (c.reached) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0].rfind("READY=1\n", 0), 0u) << got[0];
            EXPECT_EQ(got.back().rfind("STOPPING=1\n", 0), 0u) << got.back();
        } else {
            EXPECT_EQ(got, std::vector<std::string>());
        }
    }
}

// A service manager that never reads its socket: once its queue is full
// the notifications are dropped, and the client goes on. Every report
// arrives, and SIGTERM ends the run with its end report.
TEST_F(Notify, SocketNeverReadNeverStopsTheClient)
{
    const int FRAMES = 40; // with aveT 0 a report and a notification each
    std::string path = dir.File("notify");
    ts::NotifySocket sock(path);
    ASSERT_TRUE(sock.Good());
    std::string frames;
    for (int i = 0; i < FRAMES; i++)
        frames += Frame(T + i, 20, 1e9f);
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.local_path = dir.File("rs");
    opt.timeout_ms = 15000; // after the script: until the client closes
    ASSERT_EQ(server.Start({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer("Data client")),
                            ts::Send(Param(0) + frames)},
                           opt),
              0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = dir.File("out.txt");
    ASSERT_EQ(p.Start(ATTNWATCH_BIN, {"-1", "rs", "0"}, {ts::SetEnv("NOTIFY_SOCKET", path), ts::SetEnv("TZ", "UTC")},
                      dir.path(), files, "./attnwatch"),
              0);
    const std::string report = "agc( maxAmp^2=-10.00 + 90.00, att=0)";
    auto reports = [&]() {
        int n = 0;
        for (const std::string& l : ts::SplitLines(ts::ReadFile(files.out)))
            n += l == report ? 1 : 0;
        return n;
    };
    for (int waited = 0; reports() < FRAMES && waited < 10000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(reports(), FRAMES);
    ASSERT_EQ(p.Signal(SIGTERM), 0);
    ts::RunResult r = p.Wait(15000);
    ts::ServerResult sr = server.Finish();
    EXPECT_TRUE(sr.peer_closed);
    EXPECT_TRUE(r.exited) << "signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
    EXPECT_EQ(r.exit_status, 0);
    std::vector<std::string> out = ts::SplitLines(ts::ReadFile(files.out));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Data: 108\tRetCode: -1"); // the read the signal came in failed
    std::vector<std::string> err = ts::SplitLines(r.err);
    ASSERT_FALSE(err.empty()) << r.err;
    EXPECT_EQ(err.back(), "attnwatch: run ended: stopped by SIGTERM");
    // The queue held what it could; the first came in order.
    std::vector<std::string> got = sock.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), (size_t)FRAMES);
    EXPECT_EQ(got[0].rfind("READY=1\n", 0), 0u);
}

// Outside systemd, with a service manager, and with a notification socket
// that nobody listens on: standard output and standard error the same, byte
// for byte.
TEST_F(Notify, OutputUnchangedByNotifications)
{
    ts::RunResult plain = Run({ts::UnsetEnv("NOTIFY_SOCKET")});
    ASSERT_NE(plain.out.find("agc("), std::string::npos) << plain.out;
    std::string path = dir.File("notify");
    ts::NotifySocket sock(path);
    ASSERT_TRUE(sock.Good());
    struct Case {
        const char* what;
        std::string socket;
    } cases[] = {{"listened to", path}, {"nobody there", dir.File("gone")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::RunResult r = Run({ts::SetEnv("NOTIFY_SOCKET", c.socket)});
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
    }
    EXPECT_EQ(sock.Received().size(), 5u);
}

} // namespace
