// The attnwatch program run as operators run it, against the scripted fake
// radar server, over TCP on 127.0.0.1 and over a local socket. Standard
// output and standard error are checked line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

// A std::string of length one, so that appending it with + really adds a zero byte. "Data client"
// + NUL is 12 bytes long, whereas a "\0" written inside a C literal would be lost when the literal
// is converted to a string.
const std::string NUL(1, '\0');
const int RUN_TIMEOUT_MS = 15000;
// Frame times are written as offsets from T, and the expected dates follow from them: T + 9 prints
// as 01:46:49. This holds because Run sets TZ to UTC.
const int32_t T = 1000000000; // Sun Sep  9 01:46:40 2001 UTC
// The last line on standard error of every run.
const std::string RUN_ENDED = "attnwatch: run ended: ";

// Takes a by value and extends the copy, so the caller's list stays as it was and calls can be
// nested or assigned back to their own argument.
Lines Join(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The print-out of StationStationParams(htotal, dual, att) with the echo's bits.
Lines PrintOut(uint32_t htotal, bool dual, int att, int priv, int vel, const char* maxvar = "65535.00")
{
    std::string pol = dual ? "1" : "0";
    // The arguments cover what the tests vary; the rest must agree with what ts::StationParams and
    // the default grant put into the message. Intensity and Variance are fixed at 1, so a test
    // whose grant lacks either cannot compare against this list. The closing empty string is a
    // printed blank line and belongs to the print-out.
    return {"Initialization Client Structure: ",
            "HTotal: " + std::to_string(htotal),
            "Gate min.: 10",
            "Gate bin (m): 150",
            "NAvrg: 32",
            "DTime (s): 1.50",
            "SizeFFT: 256",
            "Max velocity (m/s): 10.00",
            std::string("Max variance(m/s): ") + maxvar,
            "Min SNR (dB): -10.00",
            "dBZconst (dBZ): 25.50",
            "Polarization: " + pol,
            "Time: 2001-09-09 01:46:40",
            "",
            "Register Client Structure: ",
            "Name: atten",
            "Privelege: " + std::to_string(priv),
            "Intensity: 1",
            "Velocity: " + std::to_string(vel),
            "Variance: 1",
            "FFT: 0",
            "Height FFT: 0",
            "",
            "Pol: " + pol,
            "Attn: " + std::to_string(att),
            ""};
}

// Fixture for runs of the real binary. gtest builds a new object for each test, so a test starts
// with its own directory, fresh on and off scripts and empty logs. Several runs inside one test
// share all of these.
class Attnwatch : public ::testing::Test {
protected:
    // What one call of Run yields: the raw process result, the fake server's view of the same
    // session, and the output already split for comparison. host_line is kept here because the TCP
    // port is not known until the server has started.
    struct Outcome {
        ts::RunResult run;
        ts::ServerResult server;
        std::string host_line;
        Lines out, err; // err without its last line, the run's end
        std::string ended; // the reason of that line
    };

    // Puts the successful registration in front of rest. It expects the credentials atten/atten,
    // so a test that sets ATTNWATCH_NAME or ATTNWATCH_PASS has to write its own first step. The
    // default answer is the shortest text the client accepts.
    std::vector<ts::Step> Registered(const std::vector<ts::Step>& rest, const std::string& answer = "Data client")
    {
        std::vector<ts::Step> s = {ts::ExpectBytes(ts::ClientRequest("atten", "atten")),
                                   ts::Send(ts::Answer(answer))};
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    }

    // Runs one whole session: start the server, run the client to its end, then collect the
    // server's result. It also checks what holds for every session, namely exit status 0, no death
    // by signal and a closing "run ended" line, so callers compare only what is particular to
    // them. opt and env are copies and may be changed here.
    Outcome Run(const std::vector<ts::Step>& script, bool local = false, ts::ServerOptions opt = ts::ServerOptions(),
                std::vector<ts::EnvVar> env = {}, const std::string& aveT = "10")
    {
        Outcome o;
        ts::FakeServer server;
        std::vector<std::string> args;
        if (local) {
            // The server gets the full path while the client gets the bare name, which leads to
            // the same socket because the client runs in dir. Port -1 selects the local socket,
            // and the host argument then names it.
            opt.local_path = dir.File("rs.sock");
            args = {"-1", "rs.sock", aveT};
            o.host_line = "Host: rs.sock  Port: -1";
        }
        // EXPECT and not ASSERT, since gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_EQ(server.Start(script, opt), 0);
        // The TCP arguments can be built only now: the port is read from the server after Start.
        if (!local) {
            args = {std::to_string(server.Port()), "127.0.0.1", aveT};
            o.host_line = "Host: 127.0.0.1  Port: " + std::to_string(server.Port());
        }
        // Without a fixed time zone the expected dates would depend on the machine. The two
        // program variables are appended behind the caller's entries, which matters to a test that
        // names a program of its own.
        env.push_back(ts::SetEnv("TZ", "UTC"));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off")));
        o.run = ts::RunProcess(ATTNWATCH_BIN, args, env, dir.path(), RUN_TIMEOUT_MS, "./attnwatch");
        o.server = server.Finish();
        o.out = ts::SplitLines(o.run.out);
        o.err = ts::SplitLines(o.run.err);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The closing line is split off here, which lets tests compare err without having to know
        // the reason the run ended.
        if (!o.err.empty() && o.err.back().rfind(RUN_ENDED, 0) == 0) {
            o.ended = o.err.back().substr(RUN_ENDED.size());
            o.err.pop_back();
        } else {
            ADD_FAILURE() << "no line " << RUN_ENDED << "at the end of standard error:\n" << o.run.err;
        }
        // A client that hangs is stopped after RUN_TIMEOUT_MS and shows up here as not exited,
        // with the signal and the timeout in the message.
        EXPECT_TRUE(o.run.exited) << "signal " << o.run.term_signal << (o.run.timed_out ? " (timed out)" : "");
        EXPECT_EQ(o.run.exit_status, 0);
        return o;
    }

    // The opening lines of standard output. connected tells how far the client got: 0 when the
    // request could not be written, 1 when it was sent but the registration failed, 2 when the
    // registration was accepted.
    Lines Start(const Outcome& o, int connected) const
    {
        Lines l = {"Gain Control client.", "", o.host_line};
        for (int i = 0; i < connected; i++)
            l.push_back("Connected to Radarserver");
        return l;
    }

    void SetUp() override
    {
        // The log paths must be set before the scripts are written, because they are pasted into
        // the script text.
        on_log = dir.File("on.log");
        off_log = dir.File("off.log");
        ASSERT_EQ(ts::WriteFile(dir.File("on"), "#!/bin/sh\necho on >> '" + on_log + "'\n", 0755), 0);
        ASSERT_EQ(ts::WriteFile(dir.File("off"), "#!/bin/sh\necho off >> '" + off_log + "'\n", 0755), 0);
    }
    // Counts the starts recorded in a log. A script that never ran leaves no log, and the tests
    // rely on that counting as 0.
    int Starts(const std::string& log) { return (int)ts::SplitLines(ts::ReadFile(log)).size(); }

    ts::TempDir dir;
    std::string on_log, off_log;
};

// Standard error without the operator's lines ("attnwatch: ..."), which
// tests of their own check.
Lines WithoutOperatorLines(const Lines& all)
{
    Lines l;
    for (const std::string& line : all)
        if (line.rfind("attnwatch: ", 0) != 0)
            l.push_back(line);
    return l;
}

// The error line that ends every end report: perror(" ").
void ExpectEndOfReport(const Lines& all, size_t at)
{
    // at is the index of the report's line after the operator lines are dropped, and that line
    // must be the last one. perror(" ") prints its argument, then ": " and the error text, hence
    // the prefix " : ". The error text itself is not compared.
    Lines err = WithoutOperatorLines(all);
    ASSERT_EQ(err.size(), at + 1);
    EXPECT_EQ(err[at].rfind(" : ", 0), 0u) << err[at];
}

// Command lines that end the run before any connection, so no server is started. The expected
// output also fixes the order of the checks: the port comes first, then the host's length, then
// the "Host:" line, and last the averaging time.
TEST_F(Attnwatch, CommandLineErrors)
{
    struct Case {
        const char* what;
        // The usage text shows argv[0] without its first two characters: "./attnwatch" becomes
        // "attnwatch". The names "a" and "" are shorter than that and must print as nothing, which
        // gives "Usage:" followed by two blanks.
        const char* argv0;
        // Number parsing is pinned at its edges. " 12abc" counts as port 12, since leading blanks
        // and trailing text are accepted, while "abc" has no digits and is refused. 65535 passes
        // and 65536 does not. 1e39 is a valid double but exceeds the largest float, about 3.4e38.
        std::vector<std::string> args;
        std::vector<ts::EnvVar> env;
        Lines out;
    } cases[] = {
        {"no arguments", "./attnwatch", {}, {}, {"Usage: attnwatch <port> <host> <aveT>"}},
        {"two arguments", "./attnwatch", {"1", "h"}, {}, {"Usage: attnwatch <port> <host> <aveT>"}},
        {"one-character name", "a", {}, {}, {"Usage:  <port> <host> <aveT>"}},
        {"empty name", "", {}, {}, {"Usage:  <port> <host> <aveT>"}},
        {"port not a number", "./attnwatch", {"abc", "h", "1"}, {}, {"Invalid port number: abc"}},
        {"port out of range", "./attnwatch", {"99999999999", "h", "1"}, {}, {"Invalid port number: 99999999999"}},
        {"port above 65535", "./attnwatch", {"99999", "h", "1"}, {}, {"Invalid port number: 99999"}},
        {"port 65536", "./attnwatch", {"65536", "h", "1"}, {}, {"Invalid port number: 65536"}},
        {"port below -1", "./attnwatch", {"-2", "h", "1"}, {}, {"Invalid port number: -2"}},
        {"--version not first", "./attnwatch", {"1", "--version", "x"},
         {}, {"Host: --version  Port: 1", "Invalid Averaging Time: x"}},
        {"averaging time nan", "./attnwatch", {"1", "h", "nan"}, {}, {"Host: h  Port: 1", "Invalid Averaging Time: nan"}},
        {"averaging time inf", "./attnwatch", {"1", "h", "inf"}, {}, {"Host: h  Port: 1", "Invalid Averaging Time: inf"}},
        {"averaging time -Infinity",
         "./attnwatch",
         {"1", "h", "-Infinity"},
         {},
         {"Host: h  Port: 1", "Invalid Averaging Time: -Infinity"}},
        {"averaging time beyond a float",
         "./attnwatch",
         {"65535", "h", "1e39"},
         {},
         {"Host: h  Port: 65535", "Invalid Averaging Time: 1e39"}},
        {"averaging time not a number",
         "./attnwatch",
         {" 12abc", "somehost", "x1", "extra"},
         {},
         {"Host: somehost  Port: 12", "Invalid Averaging Time: x1"}},
        {"host too long",
         "./attnwatch",
         {"1", std::string(512, 'h'), "1"},
         {},
         {"Host argument refused: 512 characters, at most 511"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, c.args, c.env, dir.path(), RUN_TIMEOUT_MS, c.argv0);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        // The greeting and a blank line come before any argument is examined, so they appear in
        // every case here.
        EXPECT_EQ(ts::SplitLines(r.out), Join({"Gain Control client.", ""}, c.out));
        Lines err = ts::SplitLines(r.err);
        // Exactly one line is allowed on standard error. The assertion stops the test before
        // err[0] could be read from an empty list.
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind(RUN_ENDED + "bad command line: ", 0), 0u) << err[0];
    }
}

TEST_F(Attnwatch, SettingsTooLongAreRefusedBeforeConnecting)
{
    struct Case {
        // Both values are one character over the limit: 64 against 63 for the name, and 7 + 25 =
        // 32 against 31 for the password. The refusal states the length and not the value, so a
        // password does not reach the output.
        ts::EnvVar var;
        const char* line;
    } cases[] = {
        {ts::SetEnv("ATTNWATCH_NAME", std::string(64, 'n')),
         "Setting ATTNWATCH_NAME refused: 64 characters, at most 63 fit the registration record"},
        {ts::SetEnv("ATTNWATCH_PASS", "secret-" + std::string(25, 'p')),
         "Setting ATTNWATCH_PASS refused: 32 characters, at most 31 fit the registration record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ts::ServerOptions opt;
        // No client is expected to connect, so a short wait keeps server.Finish from holding up
        // the test.
        opt.timeout_ms = 500;
        Outcome o = Run({}, false, opt, {c.var});
        EXPECT_EQ(o.out, Join(Start(o, 0), {c.line}));
        // Shows that the refusal comes before the connection: the server was listening and nobody
        // came.
        EXPECT_FALSE(o.server.accepted);
        EXPECT_EQ(o.run.out.find("secret"), std::string::npos);
        EXPECT_EQ(o.err, Lines());
        EXPECT_EQ(o.ended, "a setting was refused");
    }
}

TEST_F(Attnwatch, RegistersWithTheSettings)
{
    // The longest values that fit; the password is never printed.
    std::string name(63, 'n');
    // 3 + 28 = 31 characters, the longest password that passes. The "pw-" prefix gives the search
    // in the output below something to look for.
    std::string pass = "pw-" + std::string(28, 'x');
    // The script ends right after comparing the request, so the run stops at one "Connected" line.
    // The test is about the bytes the client sends, not about the session that would follow.
    Outcome o = Run({ts::ExpectBytes(ts::ClientRequest(name, pass)), ts::Close()}, false, ts::ServerOptions(),
                    {ts::SetEnv("ATTNWATCH_NAME", name), ts::SetEnv("ATTNWATCH_PASS", pass)});
    // The streamed failures[0] is evaluated only when the check fails, that is, when the list has
    // at least one entry. The same form is used throughout these tests.
    EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
    EXPECT_EQ(o.out, Start(o, 1)); // the answer cannot be read
    EXPECT_EQ(o.run.out.find("pw-"), std::string::npos);
    EXPECT_EQ(o.err, Lines());
}

TEST_F(Attnwatch, ConnectionFailures)
{
    // A port on which nobody listens, and a local socket that does not exist.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which makes bind choose a free one. getsockname
    // then reads the number back, and after close nobody listens there.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr*)&a, &alen), 0);
    std::string port = std::to_string(ntohs(a.sin_port));
    close(fd);
    // The codes are Linux errno values: 111 is ECONNREFUSED for the TCP port, 2 is ENOENT for the
    // missing socket file.
    struct Case {
        std::vector<std::string> args;
        std::string host_line;
        const char* code;
    } cases[] = {
        {{port, "127.0.0.1", "1"}, "Host: 127.0.0.1  Port: " + port, "CODE: 111"},
        {{"-1", "nosock", "1"}, "Host: nosock  Port: -1", "CODE: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_line);
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, c.args, {}, dir.path(), RUN_TIMEOUT_MS, "./attnwatch");
        EXPECT_EQ(r.exit_status, 0);
        Lines out = ts::SplitLines(r.out);
        ASSERT_EQ(out.size(), 7u) << r.out;
        EXPECT_EQ(Lines(out.begin(), out.begin() + 3), Lines({"Gain Control client.", "", c.host_line}));
        // The first 26 characters of this line are skipped and not compared; the check begins at
        // the blank before CRITICAL.
        EXPECT_EQ(out[3].substr(26), std::string(" CRITICAL ERROR.    ") + c.code);
        EXPECT_EQ(out[4], "Error in 'connect' <n/a>");
        EXPECT_EQ(out[5], "");
        EXPECT_EQ(out[6], "Connection failed!");
        EXPECT_EQ(r.err, RUN_ENDED + "the connection to the server failed\n");
    }
}

TEST_F(Attnwatch, RegistrationFailures)
{
    // The request for the default name and password. It is built once because every case here
    // begins by expecting it.
    const std::string request = ts::ClientRequest("atten", "atten");
    struct Case {
        const char* what;
        std::vector<ts::Step> script;
        int connected;
        // An answer read through to its zero byte is echoed to standard error behind an empty
        // line, whether it is accepted or not. An answer that breaks off before that byte leaves
        // nothing there.
        Lines err;
    } cases[] = {
        {"closed before the answer", {ts::ExpectBytes(request), ts::Close()}, 1, {}},
        {"answer in lower case",
         {ts::ExpectBytes(request), ts::Send(ts::Answer("data client"))},
         1,
         {"", "data client"}},
        {"answer differing in its 11th character",
         {ts::ExpectBytes(request), ts::Send(ts::Answer("Data clienT"))},
         1,
         {"", "Data clienT"}},
        {"answer without its end", {ts::ExpectBytes(request), ts::Send("Data cli"), ts::Close()}, 1, {}},
        {"echo missing", {ts::ExpectBytes(request), ts::Send("Data client" + NUL), ts::Close()}, 1, {"", "Data client"}},
        {"echo cut short",
         {ts::ExpectBytes(request), ts::Send("Data client" + NUL + ts::Be32(108) + "atten"), ts::Close()},
         1,
         {"", "Data client"}},
    };
    // The cases are run over both kinds of connection and must give the same output; Start takes
    // the differing host line from the outcome. In "echo cut short" the length announces 108 bytes
    // and 5 arrive.
    for (bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (local ? " (local)" : " (tcp)"));
            Outcome o = Run(c.script, local);
            EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
            EXPECT_EQ(o.out, Start(o, c.connected));
            EXPECT_EQ(o.err, c.err);
        }
    }
}

TEST_F(Attnwatch, ServerClosingAtOnceNeverKillsTheClient)
{
    // Whether the close overtakes the client's writes or not, it ends on the
    // common exit with status 0, not by SIGPIPE. A preloaded connect that
    // returns only after the server's close makes the close overtake the
    // write; a server that takes the write first and then closes makes the
    // write come first.
    struct Case {
        const char* what;
        std::vector<ts::Step> script;
        std::vector<ts::EnvVar> env;
        int connected;
    } cases[] = {
        {"the close overtakes the write", {ts::Close()}, ts::Preloading(CONNECT_AFTER_CLOSE_LIB), 0},
        {"the write comes before the close", {ts::Expect(8 + 108), ts::Close()}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A client killed by SIGPIPE would already fail inside Run, which checks for a normal exit
        // with status 0. The comparisons below then settle which of the two orders took place.
        Outcome o = Run(c.script, true, ts::ServerOptions(), c.env);
        Lines once = Start(o, 1);
        Lines none = Start(o, 0);
        EXPECT_TRUE(o.out == once || o.out == none) << o.run.out;
        // Each case forces its order, so the number of "Connected" lines is known: 0 if the write
        // failed, 1 if the 116 bytes of the request went out first.
        EXPECT_EQ(o.out, Start(o, c.connected)) << o.run.out;
        EXPECT_EQ(o.err, Lines());
    }
}

TEST_F(Attnwatch, SignatureLoopEnds)
{
    // 100 heights of 16-bit intensity and variance take 200 bytes each, and the status block takes
    // 68, which gives 468. The "Data:" line shows this size, or -1 while no parameter block has
    // been accepted.
    ts::InitDcFields ic = ts::StationParams(100, false, 0); // body 468 bytes
    struct Case {
        const char* what;
        // Steps after the registration. Scripts that end in ts::Close() expect peer_closed to be
        // false; the others leave the connection open, so the client has to be the one that hangs
        // up.
        std::vector<ts::Step> rest;
        Lines out;
        Lines err_before_report; // after the answer's echo
        bool peer_closed;
    } cases[] = {
        {"closed after the registration", {ts::Close()}, {"Data: -1\tRetCode: 0"}, {}, false},
        {"data before parameters",
         {ts::Send("RDATA...")},
         {"Unexpected signature 'RDARA...'!", "Data: -1\tRetCode: 8"},
         {},
         true},
        {"suspended, then data",
         {ts::Send("SSPND...RDATA...")},
         {"", "SERVER: Transmission suspended!", "CLIENT: Waiting for initialization sequence...",
          "Unexpected signature 'RDARA...'!", "Data: -1\tRetCode: 8"},
         {},
         true},
        {"parameters, suspended, then data",
         {ts::Send(ts::ParamMessage(ic) + "SSPND...RDATA...")},
         Join(PrintOut(100, false, 0, 0, 0),
              {"", "SERVER: Transmission suspended!", "CLIENT: Waiting for initialization sequence...",
               "Unexpected signature 'RDARA...'!", "Data: 468\tRetCode: 8"}),
         {},
         true},
        {"bad last byte", {ts::Send("RDATA..,")}, {"ERROR: Bad signature recieved!", "Data: -1\tRetCode: 8"}, {}, true},
        {"end of transmission", {ts::Send("TRMNT...")}, {"Data: -1\tRetCode: 0"}, {}, true},
        {"half a signature", {ts::Send("TRM"), ts::Close()}, {"Data: -1\tRetCode: 0"}, {}, false},
        {"parameter block missing",
         {ts::Send("PARAM..."), ts::Close()},
         {"Bad read INIT_CLIENT!", "ERROR: Client Initialization failed!", "Data: -1\tRetCode: 8"},
         {},
         false},
        {"header missing",
         {ts::Send(ts::ParamMessage(ic) + "RDATA..."), ts::Close()},
         Join(PrintOut(100, false, 0, 0, 0), {"Data: 468\tRetCode: 8"}),
         {},
         false},
        {"body cut short",
         {ts::Send(ts::ParamMessage(ic) + "RDATA..." + ts::HeaderBytes(1, 2) + std::string(200, '\0')), ts::Close()},
         Join(PrintOut(100, false, 0, 0, 0), {"Data: 468\tRetCode: 0"}),
         {},
         false},
        {"parameters, then end of transmission",
         {ts::Send(ts::ParamMessage(ic) + "TRMNT...")},
         Join(PrintOut(100, false, 0, 0, 0), {"Data: 468\tRetCode: 0"}),
         {},
         true},
    };
    // 600 heights are above the client's limit of 512. The print-out is still expected, because
    // the refusal comes after it, and "Data:" stays at -1.
    ts::InitDcFields big = ts::StationParams(600, false, 0);
    for (bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (local ? " (local)" : " (tcp)"));
            Outcome o = Run(Registered(c.rest), local);
            EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
            EXPECT_EQ(o.server.peer_closed, c.peer_closed);
            EXPECT_EQ(o.out, Join(Start(o, 2), c.out));
            // Guards the two iterators below, which would run past the end of a shorter list.
            ASSERT_GE(o.err.size(), 2u);
            EXPECT_EQ(Lines(o.err.begin(), o.err.begin() + 2), Lines({"", "Data client"}));
            // The first two lines are the answer's echo, so the report's line is expected at index
            // 2.
            ExpectEndOfReport(o.err, 2);
        }
    }
    // A block too large for the buffers is a failed initialization.
    Outcome o = Run(Registered({ts::Send(ts::ParamMessage(big))}));
    EXPECT_EQ(o.out, Join(Join(Start(o, 2), PrintOut(600, false, 0, 0, 0)),
                          {"Parameter block refused: HTotal 600 exceeds the limit of 512 heights",
                           "ERROR: Client Initialization failed!", "Data: -1\tRetCode: 8"}));
    ExpectEndOfReport(o.err, 2);
}

// A single-polarization session over TCP: a window of two frames switches
// the attenuator in; after a suspension the server reports 10 dB, and a
// window of three frames with a low level switches it out again.
TEST_F(Attnwatch, SinglePolarizationSession)
{
    // HTotal 8, 16-bit: intensity at 0, variance at 16, status block at 32.
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1; // 50.0009 dB, 1 m/s: AmpQ 0.6 * 10 + 50.0009
    // A window opens one second before its first frame. With an averaging time of 10 the first
    // runs from T - 1 to T + 9 and closes with the second frame. 1000 is 30 dB, so the level is
    // 56.0009 + 30 = 86.0009. The second window averages 10, 30 and 5 to 15, or 11.76 dB.
    std::vector<ts::Step> rest = {
        ts::Send(ts::ParamMessage(ts::StationParams(8, false, 0))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T, 20.0f, 1000.0f)))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 9, 20.0f, 1000.0f)))), // level 86.0009 > 83
        ts::Send("SSPND..." + ts::ParamMessage(ts::StationParams(8, false, 10))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 20, 20.0f, 10.0f)))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 25, 20.0f, 30.0f)))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 29, 20.0f, 5.0f)))), // mean NPw1 15: level 67.76 < 68
        ts::Send("TRMNT..."),
    };
    // The same session is run with two chunk sizes. Output must not depend on how the bytes are
    // split on their way, so both passes share one list of expected lines.
    for (size_t chunk : {0, 1}) {
        SCOPED_TRACE(chunk);
        // The scripts append and both passes use the same directory. Without the removal the
        // second pass would count two starts.
        remove(on_log.c_str());
        remove(off_log.c_str());
        ts::ServerOptions opt;
        opt.chunk = chunk;
        Outcome o = Run(Registered(rest), false, opt);
        Lines expected = Join(Start(o, 2), PrintOut(8, false, 0, 0, 0));
        expected = Join(expected, {"", "Sun Sep  9 01:46:49 2001",
                                   "NPw1:1000.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:56.00@4 BeatFac:10.00",
                                   "agc( maxAmp^2=56.00 + 30.00, att=0)", "", "SERVER: Transmission suspended!",
                                   "CLIENT: Waiting for initialization sequence..."});
        expected = Join(expected, PrintOut(8, false, 10, 0, 0));
        // The second window opens at T + 19 (a new attenuation) and ends at
        // T + 29 with three frames.
        expected = Join(expected, {"", "Sun Sep  9 01:47:09 2001",
                                   "NPw1:15.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:56.00@4 BeatFac:10.00",
                                   "agc( maxAmp^2=56.00 + 11.76, att=10)", "Data: 100\tRetCode: 0"});
        EXPECT_EQ(o.out, expected);
        EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
        EXPECT_TRUE(o.server.peer_closed);
        // One start each: the program for switching in at the end of the first window, the one for
        // switching out at the end of the second.
        EXPECT_EQ(Starts(on_log), 1);
        EXPECT_EQ(Starts(off_log), 1);
        ExpectEndOfReport(o.err, 2);
    }
}

// Dual polarization over a local socket, 8-bit values with velocity, sent
// one byte at a time; every frame reports (aveT 0).
TEST_F(Attnwatch, DualPolarizationSession)
{
    const uint32_t piv = 1 | ts::PIV_INT | ts::PIV_VEL | ts::PIV_VAR;
    ts::InitDcFields ic = ts::StationParams(7, true, 0);
    ic.MaxVar = 25500; // 8-bit raw v is v m/s
    // HTotal 7, two channels: blocks of 14 bytes, status block at 42.
    std::vector<uint8_t> I(14, 0), V(14, 0x55), D(14, 0);
    // Raw 8-bit intensity maps 0..255 to -10..110 dB: 170 * 120 / 255 - 10 = 70.
    I[3] = 170, D[3] = 1;   // 70 dB: AmpQ 76
    // The variance part fits 0.6 * 10 * log10(10 * v): 6 for 1 m/s and 12 for 10 m/s, so 30 + 12 =
    // 42. This height loses to height 3 with its 76, which is why the report says @3.
    I[4] = 85, D[4] = 10;   // 30 dB: AmpQ 42
    I[7 + 4] = 255;         // 110 dB, variance 0: AmpQ -40; height 3 is -10
    ts::InitDcFields ic5 = ic;
    ic5.att_val = 5;
    // The first frame is reported without an "agc" line. The second reaches 76 + 30 = 106 and
    // starts the program. The third has the same level but follows a parameter block with
    // attenuation 5, and must not start it again.
    std::vector<ts::Step> rest = {
        ts::Send(ts::ParamMessage(ic, ts::Grant(piv))),
        ts::Send(ts::DataMessage(ts::Body8(I, V, D, ts::StatusBlock(T, 10.0f, 1000.0f)))), // not operating
        ts::Send(ts::DataMessage(ts::Body8(I, V, D, ts::StatusBlock(T + 1, 50.0f, 1000.0f)))),
        ts::Send(ts::ParamMessage(ic5, ts::Grant(piv))),
        ts::Send(ts::DataMessage(ts::Body8(I, V, D, ts::StatusBlock(T + 2, 50.0f, 1000.0f)))),
        ts::Send("TRMNT..."),
    };
    ts::ServerOptions opt;
    opt.chunk = 1;
    Outcome o = Run(Registered(rest), true, opt, {}, "0");
    const std::string tail = " CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:76.00@3 BeatFac:10.00 AmpQ2:-10.00@3";
    // MaxVar 25500 is printed as 255.00, unlike the default of PrintOut. The grant includes
    // velocity, so both the privilege and the velocity bit are expected as 1.
    Lines expected = Join(Start(o, 2), PrintOut(7, true, 0, 1, 1, "255.00"));
    expected = Join(expected, {"", "Sun Sep  9 01:46:40 2001", "NPw1:1000.0 NPw2:2.0" + tail});
    expected = Join(expected, {"", "Sun Sep  9 01:46:41 2001", "NPw1:1000.0 NPw2:2.0" + tail,
                               "agc( maxAmp^2=76.00 + 30.00, att=0)"});
    expected = Join(expected, PrintOut(7, true, 5, 1, 1, "255.00"));
    expected = Join(expected, {"", "Sun Sep  9 01:46:42 2001", "NPw1:1000.0 NPw2:2.0" + tail,
                               "agc( maxAmp^2=76.00 + 30.00, att=5)", "Data: 110\tRetCode: 0"});
    EXPECT_EQ(o.out, expected);
    EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
    // Two frames lie above the threshold, yet one start is expected, because attenuation is
    // already reported when the second of them arrives.
    EXPECT_EQ(Starts(on_log), 1);
    EXPECT_EQ(Starts(off_log), 0);
    ExpectEndOfReport(o.err, 2);
}

// A suspension and a new parameter block with the same attenuation leave
// the open window alone: it reports over both frames. The server's answer
// goes on behind "Data client" and is accepted.
TEST_F(Attnwatch, SuspensionKeepsTheWindow)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1; // AmpQ 56.0009
    // The frames at T and T + 9 make up one window, as in the single-polarization session. Had the
    // suspension restarted it, it would open at T + 8 and the last frame would not complete it, so
    // no report would appear. A mean of 2000 shows that both frames were counted.
    std::vector<ts::Step> rest = {
        ts::Send(ts::ParamMessage(ts::StationParams(8, false, 0))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T, 20.0f, 1000.0f)))),
        ts::Send("SSPND..." + ts::ParamMessage(ts::StationParams(8, false, 0))),
        ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 9, 20.0f, 3000.0f)))), // mean NPw1 2000: level 89.01
        ts::Send("TRMNT..."),
    };
    // Only the first 11 characters of the answer decide whether it is accepted, so the longer text
    // passes. It is echoed in full on standard error.
    Outcome o = Run(Registered(rest, "Data client #2 of 4, welcome"));
    Lines expected = Join(Start(o, 2), PrintOut(8, false, 0, 0, 0));
    expected = Join(expected,
                    {"", "SERVER: Transmission suspended!", "CLIENT: Waiting for initialization sequence..."});
    expected = Join(expected, PrintOut(8, false, 0, 0, 0));
    expected = Join(expected, {"", "Sun Sep  9 01:46:49 2001",
                               "NPw1:2000.0 NPw2:2.0 CPw1:1.5 CPw2:2.5 GRS:00ABCDEF AmpQ1:56.00@4 BeatFac:10.00",
                               "agc( maxAmp^2=56.00 + 33.01, att=0)", "Data: 100\tRetCode: 0"});
    EXPECT_EQ(o.out, expected);
    EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
    ASSERT_GE(o.err.size(), 2u);
    EXPECT_EQ(Lines(o.err.begin(), o.err.begin() + 2), Lines({"", "Data client #2 of 4, welcome"}));
    ExpectEndOfReport(o.err, 2);
    EXPECT_EQ(Starts(on_log), 1);
}

// The client keeps a closing server from killing it by SIGPIPE; an
// attenuator program must still start with the signal dispositions the
// client was given, as a command interpreter started by system() would.
TEST_F(Attnwatch, AttenuatorProgramInheritsTheSignalDispositions)
{
    std::string sig_log = dir.File("sigign.log");
    // Replaces the script from SetUp under the same path, which Run hands to the client. $$ is the
    // shell's own process, so the mask recorded is the one the program was started with.
    ASSERT_EQ(ts::WriteFile(dir.File("on"), "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status >> '" + sig_log + "'\n", 0755),
              0);
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    // With an averaging time of 0 the single frame reports at once, and its level of 86 is above
    // 83, so the program is started exactly once.
    Outcome o = Run(Registered({ts::Send(ts::ParamMessage(ts::StationParams(8, false, 0))),
                                ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T, 20.0f, 1000.0f)))), ts::Send("TRMNT...")}),
                    false, ts::ServerOptions(), {}, "0");
    EXPECT_EQ(o.out.back(), "Data: 100\tRetCode: 0");
    Lines lines = ts::SplitLines(ts::ReadFile(sig_log));
    ASSERT_EQ(lines.size(), 1u);
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so an
    // ignored SIGPIPE shows as 0x1000. strtoull skips the tab after the colon.
    unsigned long long ignored = strtoull(lines[0].c_str() + strlen("SigIgn:"), nullptr, 16);
    struct sigaction own;
    // With a null new action sigaction only reads the current setting. Ignored signals stay
    // ignored across exec, so if the test runner itself ignores SIGPIPE the program must see that
    // too; a fixed expectation of 0 would fail there.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &own), 0);
    bool pipe_ignored_here = own.sa_handler == SIG_IGN;
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1u, pipe_ignored_here ? 1u : 0u) << lines[0];
}

TEST_F(Attnwatch, MissingAttenuatorProgramIsReportedOnce)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    std::string missing = dir.File("absent");
    // Run later appends its own ATTNWATCH_ATTN_ON. The message checked below names the missing
    // path, so the entry given here, being the earlier one, has to win.
    Outcome o = Run(Registered({ts::Send(ts::ParamMessage(ts::StationParams(8, false, 0))),
                                ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T, 20.0f, 1000.0f)))),
                                ts::Send(ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(T + 1, 20.0f, 10.0f)))), ts::Send("TRMNT...")}),
                    false, ts::ServerOptions(), {ts::SetEnv("ATTNWATCH_ATTN_ON", missing)}, "0");
    Lines head = Join(Start(o, 2), PrintOut(8, false, 0, 0, 0));
    // 12 lines follow the print-out: a report of four, three for the failed start, a second report
    // of four and the "Data:" line. The fixed indices below depend on this count.
    ASSERT_EQ(o.out.size(), head.size() + 12) << o.run.out;
    EXPECT_EQ(Lines(o.out.begin(), o.out.begin() + (long)head.size()), head);
    Lines rest(o.out.begin() + (long)head.size(), o.out.end());
    EXPECT_EQ(rest[3], "agc( maxAmp^2=56.00 + 30.00, att=0)");
    // Code 2 is ENOENT. As with connection errors, the first 26 characters are left out of the
    // comparison.
    EXPECT_EQ(rest[4].substr(26), " CRITICAL ERROR.    CODE: 2");
    EXPECT_EQ(rest[5], "Can not start attenuator program <" + missing + ">");
    EXPECT_EQ(rest[6], "");
    // The run goes on: the next frame reports (level 66, nothing to start).
    EXPECT_EQ(rest[8], "Sun Sep  9 01:46:41 2001");
    EXPECT_EQ(rest[10], "agc( maxAmp^2=56.00 + 10.00, att=0)");
    EXPECT_EQ(rest[11], "Data: 100\tRetCode: 0");
}

// An echo without the intensity: the print-out and the reports go on, the
// attenuator is never switched, and one line after each parameter block
// says so. The variance block is then read as the intensities too: a raw
// 65535 is 110 dB and 65535 m/s, a level far above the threshold.
TEST_F(Attnwatch, GrantWithoutIntensityIsSaidOncePerParameterBlock)
{
    std::vector<uint16_t> D(8, 0);
    // The expected 144.90 is 110 + 0.6 * 10 * log10(10 * 65535) = 110 + 34.90. With 30 dB of noise
    // power the level is far above 83, so a missing start can only come from the grant.
    D[4] = 65535;
    const std::string param = ts::ParamMessage(ts::StationParams(8, false, 0), ts::Grant(ts::PIV_VAR));
    std::vector<ts::Step> rest = {
        ts::Send(param),
        ts::Send(ts::DataMessage(ts::Body16({}, D, ts::StatusBlock(T, 20.0f, 1000.0f)))),
        ts::Send(ts::DataMessage(ts::Body16({}, D, ts::StatusBlock(T + 1, 20.0f, 1000.0f)))),
        ts::Send(param),
        ts::Send(ts::DataMessage(ts::Body16({}, D, ts::StatusBlock(T + 2, 20.0f, 1000.0f)))),
        ts::Send("TRMNT..."),
    };
    Outcome o = Run(Registered(rest), false, ts::ServerOptions(), {}, "0");
    const std::string notice = "Attenuator not switched while the grant lacks intensity or variance";
    // Positions are collected instead of comparing the whole output, because PrintOut always
    // expects the intensity bit to be 1 and does not fit this grant.
    std::vector<size_t> at;
    for (size_t i = 0; i < o.out.size(); i++)
        if (o.out[i] == notice)
            at.push_back(i);
    // Two parameter blocks and three frames: a count of 2 shows that the notice belongs to the
    // block and is not repeated with each frame.
    ASSERT_EQ(at.size(), 2u) << o.run.out;
    for (size_t i : at)
        EXPECT_EQ(Lines(o.out.begin() + (long)i - 2, o.out.begin() + (long)i), Lines({"Attn: 0", ""}));
    // All three frames still report, with the same maximum. One variance block of 16 bytes and the
    // status block of 68 make up the 84 bytes in the last line.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), "agc( maxAmp^2=144.90 + 30.00, att=0)"), 3);
    EXPECT_EQ(o.out.back(), "Data: 84\tRetCode: 0");
    EXPECT_EQ(Starts(on_log), 0);
    EXPECT_TRUE(o.server.failures.empty()) << o.server.failures[0];
}

} // namespace
