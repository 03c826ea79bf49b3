// AttnwatchMain run inside the test process: a socket that cannot be
// created, and two runs in one process that behave as two fresh processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include "attnwatch.h"
#include "fake_server.h"
#include "files.h"
#include "messages.h"

namespace {

int RunMain(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return AttnwatchMain((int)args.size(), argv.data());
}

TEST(AttnwatchMain, SocketThatCannotBeCreated)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime opens descriptors of its own while it checks
    // calls (a pipe to probe memory): with none left it reports falsely.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    ts::StdoutCapture cap;
    // Every descriptor below the limit in use: socket() fails with EMFILE.
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = (rlim_t)lowest_free;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int status = RunMain({"./attnwatch", "1", "127.0.0.1", "1"});
    setrlimit(RLIMIT_NOFILE, &old);
    std::vector<std::string> out = ts::SplitLines(cap.Finish());
    EXPECT_EQ(status, 0);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[2], "Host: 127.0.0.1  Port: 1");
    EXPECT_EQ(out[3].substr(26), " CRITICAL ERROR.    CODE: 24");
    EXPECT_EQ(out[4], "Error in socket <n/a>");
    EXPECT_EQ(out[5], "");
}

// The stop signals and SIGPIPE are caught for the run only: after it each
// has the disposition it had before, default or ignored.
TEST(AttnwatchMain, SignalDispositionsRestoredAtExit)
{
    const int signals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP};
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored before" : "default before");
        for (int sig : signals)
            signal(sig, ignored ? SIG_IGN : SIG_DFL);
        ts::StdoutCapture cap;
        EXPECT_EQ(RunMain({"./attnwatch"}), 0);
        cap.Finish();
        for (int sig : signals) {
            struct sigaction now;
            ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, ignored ? SIG_IGN : SIG_DFL) << "signal " << sig;
        }
    }
    for (int sig : signals)
        signal(sig, SIG_DFL);
}

TEST(AttnwatchMain, RunsAgainAsAFreshProcess)
{
    setenv("TZ", "UTC", 1);
    tzset();
    ts::InitDcFields ic = ts::StationParams(8, false, 0);
    ts::SrvinetFields si;
    si.Tm = 1000000000;
    si.NPw1 = 1.0f;
    std::string session = ts::Answer("Data client") + ts::ParamMessage(ic) +
                          ts::DataMessage(std::string(32, '\0') + ts::SrvinetBytes(si), 1, 1) + "TRMNT...";
    std::vector<std::string> outputs[2];
    for (std::vector<std::string>& output : outputs) {
        ts::FakeServer server;
        ASSERT_EQ(server.Start({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(session)},
                               ts::ServerOptions()),
                  0);
        ts::StdoutCapture cap;
        EXPECT_EQ(RunMain({"./attnwatch", std::to_string(server.Port()), "127.0.0.1", "0"}), 0);
        output = ts::SplitLines(cap.Finish());
        ASSERT_GE(output.size(), 3u);
        EXPECT_EQ(output[2], "Host: 127.0.0.1  Port: " + std::to_string(server.Port()));
        output.erase(output.begin() + 2);
        ts::ServerResult r = server.Finish();
        EXPECT_TRUE(r.failures.empty());
        EXPECT_TRUE(r.peer_closed);
        // The run leaves the stream in two-decimal format; the next starts
        // from the defaults again.
        EXPECT_EQ(std::cout.flags(), std::ios::fixed);
    }
    const std::vector<std::string>& first = outputs[0];
    EXPECT_EQ(first.back(), "Data: 100\tRetCode: 0");
    EXPECT_EQ(first[first.size() - 2], "NPw1:1.0 NPw2:0.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:-10.00@3 BeatFac:0.00");
    EXPECT_EQ(outputs[1], outputs[0]);
    std::cout.flags(std::ios::dec | std::ios::skipws);
    std::cout.precision(6);
}

} // namespace
