// End to end: radarsim, attnwatch and the attenuator switch programs in a
// temporary folder, and radarsim against misbehaving clients.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
    ASSERT_TRUE(WaitForPath(dir + "/sim"));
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
    std::vector<unsigned char> good = Registration(108, "atten", "atten");
    std::vector<unsigned char> wrong_pass = Registration(108, "atten", "guess");
    std::vector<unsigned char> short_rec = Registration(100, "atten", "atten");
    std::vector<unsigned char> long_rec = Registration(200, "atten", "atten");
    auto str = [](const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); };
    const BadClient cases[] = {
        {"wrong signature", "CLIENTXX" + str(good), "Bad signature from client: 'CLIENTXX'",
         "netsrv.log"},
        {"short record", "CLIENT.." + str(short_rec),
         "Short registration record: 100 bytes announced", "netsrv.log"},
        {"oversized record", "CLIENT.." + str(long_rec) + std::string(92, 'x'),
         "Oversized registration record: 200 bytes announced", "netsrv.log"},
        {"closes after the signature", "CLIENT..",
         "Client closed the connection before the registration record", "netsrv.log"},
        {"closes inside the record", "CLIENT.." + str(good).substr(0, 50),
         "Client closed the connection before the registration record", "netsrv.log"},
        {"wrong password", "CLIENT.." + str(wrong_pass), "Registration refused", "srvctrl.log"},
    };

    ts::Process srv;
    ASSERT_EQ(srv.Start(RADARSIM_BIN, {"--fast", "--frames", "3", "--log-dir", ".", "-1", "sim"}, {},
                        dir, Logs("radarsim")),
              0);
    ASSERT_TRUE(WaitForPath(dir + "/sim"));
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
        std::string reg = "CLIENT.." + str(good);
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

} // namespace
