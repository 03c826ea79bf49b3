// Why a run ended, as the operator and the service manager learn it: the
// last line on standard error names the reason in words, the end report's
// last line tells only the error of the read that ended the run, the service
// manager hears STOPPING=1 and the reason, and when the output is the
// journal the client's failure lines carry its priority prefixes. Also the
// start: standard descriptors that were closed, an ignored SIGHUP, and
// --version.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "notify_socket.h"
#include "process.h"
#include "version.h"

namespace {

using Lines = std::vector<std::string>;

const std::string NUL(1, '\0');
const int RUN_TIMEOUT_MS = 15000;
const int32_t T = 1000000000; // 2001-09-09 01:46:40 UTC
const std::string ENDED = "attnwatch: run ended: ";

std::vector<ts::Step> Registered(const std::vector<ts::Step>& rest, const std::string& answer = "Data client")
{
    std::vector<ts::Step> s = {ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer(answer))};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// HTotal 8, one channel, 16-bit values: a body of 100 bytes.
std::string Param()
{
    return ts::ParamMessage(ts::StationParams(8, false, 0));
}

// The echo of 50 dB and 1 m/s at height 4 (AmpQ 56); noise power 1000 gives
// a level of 86, above 83: at attenuation 0 the switch-in program starts.
std::string HighFrame(int32_t tm)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    return ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(tm, 20.0f, 1000.0f)));
}

// The same echo at noise power 10: a level of 66, no switch at 0 dB.
std::string LowFrame(int32_t tm)
{
    std::vector<uint16_t> I(8, 0), D(8, 0);
    I[4] = 32768, D[4] = 1;
    return ts::DataMessage(ts::Body16(I, D, ts::StatusBlock(tm, 20.0f, 10.0f)));
}

const char LOW_REPORT[] = "agc( maxAmp^2=56.00 + 10.00, att=0)";

int CountPrefix(const Lines& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// A line that begins with a journal priority prefix "<N>".
bool Prefixed(const std::string& l)
{
    return l.size() >= 3 && l[0] == '<' && l[1] >= '0' && l[1] <= '7' && l[2] == '>';
}

// Beginnings of lines that never carry a prefix: the banner, the dialogue's
// steps, the answer, the reports, the end report and a perror line that
// tells no failure.
const char* const PLAIN[] = {"Gain Control client.", "Host: ",  "Connected to Radarserver", "Data client",
                             "agc(",                 "Data: ",  " : Success",               "HTotal: ",
                             "Attn: ",               "NPw1:"};

// A port on which nobody listens.
std::string DeadPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    bind(fd, (sockaddr*)&a, sizeof a);
    getsockname(fd, (sockaddr*)&a, &alen);
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

// A run: against the fake server when a script is given (args then follow
// the server's port), else with args alone.
struct Scenario {
    const char* what;
    std::vector<ts::Step> script; // empty: no server
    std::vector<std::string> args; // without a script
    std::vector<ts::EnvVar> env;
    bool reset;                    // the server ends with a reset
};

class EndReason : public ::testing::Test {
protected:
    // Runs attnwatch as a shell command; its stdout and stderr go where
    // redirect says (a shell redirection), or are captured when it is empty.
    ts::RunResult Run(const Scenario& sc, const std::vector<ts::EnvVar>& extra, const std::string& redirect = "")
    {
        ts::FakeServer server;
        std::vector<std::string> args = sc.args;
        if (!sc.script.empty()) {
            ts::ServerOptions opt;
            opt.reset = sc.reset;
            opt.timeout_ms = 3000;
            EXPECT_EQ(server.Start(sc.script, opt), 0);
            args = {std::to_string(server.Port()), "127.0.0.1", "0"};
        }
        std::vector<ts::EnvVar> env = sc.env;
        env.insert(env.end(), extra.begin(), extra.end());
        env.push_back(ts::SetEnv("TZ", "UTC"));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")));
        env.push_back(ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off")));
        std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" " + redirect, ATTNWATCH_BIN};
        sh.insert(sh.end(), args.begin(), args.end());
        ts::RunResult r = ts::RunProcess("/bin/sh", sh, env, dir.path(), RUN_TIMEOUT_MS);
        if (!sc.script.empty())
            last_server = server.Finish();
        EXPECT_TRUE(r.exited) << "signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
        EXPECT_EQ(r.exit_status, 0);
        return r;
    }

    void SetUp() override
    {
        ASSERT_EQ(ts::WriteFile(dir.File("on"), "#!/bin/sh\n", 0755), 0);
        ASSERT_EQ(ts::WriteFile(dir.File("off"), "#!/bin/sh\n", 0755), 0);
        ASSERT_EQ(ts::WriteFile(dir.File("slow"), "#!/bin/sh\nsleep 5\n", 0755), 0);
    }

    ts::TempDir dir{"endreason-"};
    ts::ServerResult last_server;
};

const std::string REQUEST = ts::ClientRequest("atten", "atten");

// Every way a run ends: the reason line, last on standard error and only
// once; the end report's perror line (none where the run ends before the
// signature loop); the service manager's last message.
TEST_F(EndReason, EveryRunSaysWhyItEnded)
{
    std::string big = ts::ParamMessage(ts::StationParams(600, false, 0));
    std::string part_body = "RDATA..." + ts::HeaderBytes(1, 2) + std::string(50, '\0');
    std::string reset = std::string("a read failed between frames: ") + strerror(ECONNRESET);
    struct Case {
        Scenario sc;
        std::string reason;
        const char* perror; // the end report's last line; null: no end report
    } cases[] = {
        {{"end of transmission", Registered({ts::Send(Param() + "TRMNT...")}), {}, {}, false},
         "the server ended the transmission (TRMNT...)",
         " : Success"},
        {{"closed during the registration", {ts::ExpectBytes(REQUEST), ts::Close()}, {}, {}, false},
         "the server closed the connection during the registration",
         nullptr},
        {{"closed between frames", Registered({ts::Send(Param()), ts::Close()}), {}, {}, false},
         "the server closed the connection between frames",
         " : Success"},
        {{"closed before the header", Registered({ts::Send(Param() + "RDATA..."), ts::Close()}), {}, {}, false},
         "the server closed the connection inside a frame",
         " : Success"},
        {{"closed inside the body", Registered({ts::Send(Param() + part_body), ts::Close()}), {}, {}, false},
         "the server closed the connection inside a frame",
         " : Success"},
        {{"reset between frames", Registered({ts::Send(Param()), ts::Stall(300), ts::Close()}), {}, {}, true},
         reset,
         " : Connection reset by peer"},
        {{"registration refused", {ts::ExpectBytes(REQUEST), ts::Send(ts::Answer("data client"))}, {}, {}, false},
         "the server refused the registration (its answer does not begin with \"Data client\")",
         nullptr},
        {{"reset inside a frame", Registered({ts::Send(Param() + part_body), ts::Stall(300), ts::Close()}), {}, {}, true},
         std::string("a read failed inside a frame: ") + strerror(ECONNRESET),
         " : Connection reset by peer"},
        {{"reset inside the parameter block",
          Registered({ts::Send("PARAM..." + ts::Be32(200) + "abc"), ts::Stall(300), ts::Close()}),
          {},
          {},
          true},
         std::string("a read failed inside the parameter block (PARAM...): ") + strerror(ECONNRESET),
         " : Connection reset by peer"},
        {{"parameter block cut short", Registered({ts::Send("PARAM..."), ts::Close()}), {}, {}, false},
         "the parameter block (PARAM...) was cut short or refused (see the line before)",
         " : Success"},
        {{"parameter block refused", Registered({ts::Send(big)}), {}, {}, false},
         "the parameter block (PARAM...) was cut short or refused (see the line before)",
         " : Success"},
        {{"data before parameters", Registered({ts::Send("RDATA...")}), {}, {}, false},
         "unexpected signature: data (RDATA...) before a parameter block",
         " : Success"},
        {{"bad signature", Registered({ts::Send(Param() + "RDATA..,")}), {}, {}, false},
         "bad signature \"RDATA..,\"",
         " : Success"},
        {{"bad signature with a control byte", Registered({ts::Send("RD\x1b[2J..")}), {}, {}, false},
         "bad signature \"RD\\x1b[2J..\"",
         " : Success"},
        {{"no arguments", {}, {}, {}, false}, "bad command line: fewer than three arguments", nullptr},
        {{"port not a number", {}, {"abc", "h", "1"}, {}, false}, "bad command line: invalid port number", nullptr},
        {{"host too long", {}, {"1", std::string(512, 'h'), "1"}, {}, false},
         "bad command line: host argument too long",
         nullptr},
        {{"averaging time not a number", {}, {"1", "h", "x"}, {}, false},
         "bad command line: invalid averaging time",
         nullptr},
        {{"setting refused", {}, {"1", "127.0.0.1", "1"}, {ts::SetEnv("ATTNWATCH_NAME", std::string(64, 'n'))}, false},
         "a setting was refused",
         nullptr},
        {{"nobody listens", {}, {DeadPort(), "127.0.0.1", "1"}, {}, false},
         "the connection to the server failed",
         nullptr},
        {{"no local socket", {}, {"-1", "nosock", "1"}, {}, false}, "the connection to the server failed", nullptr},
        {{"accepts and never answers", {ts::ExpectBytes(REQUEST)}, {}, {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.3")},
          false},
         "the server did not answer within 0.3 s",
         nullptr},
        {{"answers without the echo", {ts::ExpectBytes(REQUEST), ts::Send("Data client" + NUL)}, {},
          {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", ".30")}, false},
         "the server did not answer within .30 s",
         nullptr},
        {{"registered, no parameter block", Registered({}), {}, {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.3")}, false},
         "the server did not answer within 0.3 s",
         " : Connection timed out"},
        {{"suspended before any parameter block", Registered({ts::Send("SSPND...")}), {},
          {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.3")}, false},
         "the server did not answer within 0.3 s",
         " : Connection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sc.what);
        std::string manager = dir.File("notify");
        ts::NotifySocket sock(manager);
        ASSERT_TRUE(sock.Good());
        ts::RunResult r = Run(c.sc, {ts::SetEnv("NOTIFY_SOCKET", manager), ts::UnsetEnv("JOURNAL_STREAM")});
        Lines err = ts::SplitLines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), ENDED + c.reason) << r.err;
        EXPECT_EQ(CountPrefix(err, ENDED), 1) << r.err;
        if (c.perror != nullptr) {
            ASSERT_GE(err.size(), 2u);
            EXPECT_EQ(err[err.size() - 2], c.perror);
        } else {
            EXPECT_EQ(CountPrefix(err, " : "), 0) << r.err;
        }
        Lines notes = sock.Received();
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), "STOPPING=1\nSTATUS=Run ended: " + c.reason);
    }
}

// An error that an earlier step met and reported (a program that could not
// start or was stopped at its time limit, standard output on a full device)
// never reaches the end report: the server's end of transmission is
// " : Success".
TEST_F(EndReason, LeftoverErrorsNeverReachTheEndReport)
{
    std::string session = Param() + HighFrame(T) + "TRMNT...";
    struct Case {
        const char* what;
        std::vector<ts::EnvVar> env;
        const char* redirect;
    } cases[] = {
        {"a program that could not start", {ts::SetEnv("ATTNWATCH_ATTN_ON", "/nonexistent/SwitchAttn10on")}, ""},
        {"a program stopped at its time limit",
         {ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("slow")), ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "0.2")},
         ""},
        {"standard output on a full device", {}, ">/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario sc = {c.what, Registered({ts::Send(session)}), {}, c.env, false};
        ts::RunResult r = Run(sc, {}, c.redirect);
        Lines err = ts::SplitLines(r.err);
        ASSERT_GE(err.size(), 2u) << r.err;
        EXPECT_EQ(err[err.size() - 2], " : Success") << r.err;
        EXPECT_EQ(err.back(), ENDED + "the server ended the transmission (TRMNT...)");
    }
}

// A SIGHUP ignored at start stays ignored: the run goes on to the server's
// end of transmission.
TEST_F(EndReason, IgnoredHangupStaysIgnored)
{
    ts::FakeServer server;
    ASSERT_EQ(server.Start(Registered({ts::Send(Param()), ts::Stall(1500), ts::Send("TRMNT...")}),
                           ts::ServerOptions()),
              0);
    ts::Process p;
    ts::OutputFiles files;
    files.out = dir.File("out.txt");
    ASSERT_EQ(p.Start("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" \"$@\"", ATTNWATCH_BIN, std::to_string(server.Port()),
                                  "127.0.0.1", "0"},
                      {}, dir.path(), files),
              0);
    bool printed = false;
    for (int waited = 0; !printed && waited < RUN_TIMEOUT_MS; waited += 10) {
        printed = ts::Has(ts::SplitLines(ts::ReadFile(files.out)), "Attn: 0");
        if (!printed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(printed);
    ASSERT_EQ(p.Signal(SIGHUP), 0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    server.Finish();
    EXPECT_TRUE(r.exited) << "signal " << r.term_signal;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ts::SplitLines(r.err).back(), ENDED + "the server ended the transmission (TRMNT...)");
}

// With standard output or standard error closed at start, the connection
// must not take its number: the server receives the registration and
// nothing else, and the lines of the open stream are all there.
TEST_F(EndReason, ClosedStandardDescriptorsKeepOutputOffTheConnection)
{
    Scenario sc = {"session", Registered({ts::Send(Param() + LowFrame(T) + "TRMNT...")}), {}, {}, false};
    struct Case {
        const char* what;
        const char* redirect;
    } cases[] = {{"standard output closed", ">&-"}, {"standard error closed", "2>&-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::RunResult r = Run(sc, {}, c.redirect);
        EXPECT_TRUE(last_server.failures.empty()) << last_server.failures[0];
        EXPECT_TRUE(last_server.peer_closed);
        EXPECT_EQ(last_server.trailing, "");
        if (std::string(c.redirect) == ">&-") {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(ts::SplitLines(r.err).back(), ENDED + "the server ended the transmission (TRMNT...)");
        } else {
            EXPECT_EQ(r.err, "");
            Lines out = ts::SplitLines(r.out);
            EXPECT_TRUE(ts::Has(out, LOW_REPORT)) << r.out;
            EXPECT_EQ(out.back(), "Data: 100\tRetCode: 0");
        }
    }
}

// With all three standard descriptors closed at start, each is /dev/null
// while the client runs, open for reading (0) or writing (1 and 2), and an
// attenuator program it starts gets them so: the program writes what it
// finds for each, "<fd> <target> <access mode>", or "<fd> closed".
TEST_F(EndReason, ClosedStandardDescriptorsReachTheProgramOpenOntoDevNull)
{
    std::string log = dir.File("fds.log");
    ASSERT_EQ(ts::WriteFile(dir.File("on"),
                            "#!/bin/sh\n"
                            "for fd in 0 1 2; do\n"
                            "  flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd 2>/dev/null)\n"
                            "  seen=\"$fd closed\"\n"
                            "  [ -n \"$flags\" ] && seen=\"$fd $(readlink /proc/$$/fd/$fd) $((flags & 3))\"\n"
                            "  echo \"$seen\" >> '" + log + "'\n"
                            "done\n",
                            0755),
              0);
    Scenario sc = {"session", Registered({ts::Send(Param() + HighFrame(T) + "TRMNT...")}), {}, {}, false};
    ts::RunResult r = Run(sc, {}, "<&- >&- 2>&-");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(last_server.failures.empty()) << last_server.failures[0];
    EXPECT_EQ(last_server.trailing, "");
    EXPECT_EQ(ts::SplitLines(ts::ReadFile(log)), Lines({"0 /dev/null 0", "1 /dev/null 1", "2 /dev/null 1"}));
}

// Where standard output and standard error are the journal (here a file
// that JOURNAL_STREAM names, both streams into it as systemd gives them),
// the failures carry "<3>", the end of the run its priority by reason, and
// the reports and the rest stay plain. With JOURNAL_STREAM unset, or naming
// another stream, the output is the same without a single prefix.
TEST_F(EndReason, JournalPrioritiesOfTheClientsLines)
{
    std::string reset = std::string("a read failed between frames: ") + strerror(ECONNRESET);
    struct Case {
        Scenario sc;
        Lines prefixed; // lines that carry a prefix, in this order
    } cases[] = {
        {{"bad signature after a report", Registered({ts::Send(Param() + LowFrame(T) + "RDATA..,")}), {}, {}, false},
         {"<3>ERROR: Bad signature recieved!", "<3>" + ENDED + "bad signature \"RDATA..,\""}},
        {{"end of transmission", Registered({ts::Send(Param() + "TRMNT...")}), {}, {}, false},
         {"<5>" + ENDED + "the server ended the transmission (TRMNT...)"}},
        {{"closed between frames", Registered({ts::Send(Param()), ts::Close()}), {}, {}, false},
         {"<4>" + ENDED + "the server closed the connection between frames"}},
        {{"reset between frames", Registered({ts::Send(Param()), ts::Stall(300), ts::Close()}), {}, {}, true},
         {"<3> : Connection reset by peer", "<3>" + ENDED + reset}},
        {{"data before parameters", Registered({ts::Send("RDATA...")}), {}, {}, false},
         {"<3>Unexpected signature 'RDARA...'!",
          "<3>" + ENDED + "unexpected signature: data (RDATA...) before a parameter block"}},
        {{"parameter block refused", Registered({ts::Send(ts::ParamMessage(ts::StationParams(600, false, 0)))}), {},
          {}, false},
         {"<3>ERROR: Client Initialization failed!",
          "<3>" + ENDED + "the parameter block (PARAM...) was cut short or refused (see the line before)"}},
        {{"registration refused", {ts::ExpectBytes(REQUEST), ts::Send(ts::Answer("data client"))}, {}, {}, false},
         {"<3>" + ENDED + "the server refused the registration (its answer does not begin with \"Data client\")"}},
        {{"nobody listens", {}, {DeadPort(), "127.0.0.1", "1"}, {}, false},
         {"<3>Connection failed!", "<3>" + ENDED + "the connection to the server failed"}},
        {{"port not a number", {}, {"abc", "h", "1"}, {}, false},
         {"<3>Invalid port number: abc", "<3>" + ENDED + "bad command line: invalid port number"}},
        {{"averaging time not a number", {}, {"1", "h", "x"}, {}, false},
         {"<3>Invalid Averaging Time: x", "<3>" + ENDED + "bad command line: invalid averaging time"}},
        {{"host too long", {}, {"1", std::string(512, 'h'), "1"}, {}, false},
         {"<3>Host argument refused: 512 characters, at most 511",
          "<3>" + ENDED + "bad command line: host argument too long"}},
        {{"accepts and never answers", {ts::ExpectBytes(REQUEST)}, {}, {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.3")},
          false},
         {"<3>" + ENDED + "the server did not answer within 0.3 s"}},
        {{"registered, no parameter block", Registered({}), {}, {ts::SetEnv("ATTNWATCH_ANSWER_TIMEOUT", "0.3")}, false},
         {"<3> : Connection timed out", "<3>" + ENDED + "the server did not answer within 0.3 s"}},
    };
    std::string journal = dir.File("journal");
    std::string other = dir.File("other");
    ASSERT_EQ(ts::WriteFile(other, ""), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sc.what);
        ASSERT_EQ(ts::WriteFile(journal, ""), 0);
        std::string redirect = ">>'" + journal + "' 2>&1";
        Run(c.sc, {ts::SetEnv("JOURNAL_STREAM", ts::StreamId(journal))}, redirect);
        Lines in_journal = ts::SplitLines(ts::ReadFile(journal));
        size_t next = 0;
        Lines stripped;
        for (const std::string& l : in_journal) {
            if (next < c.prefixed.size() && l == c.prefixed[next])
                next++;
            stripped.push_back(Prefixed(l) ? l.substr(3) : l);
            // What stations read and what tells no failure stays plain.
            for (const char* plain : PLAIN)
                EXPECT_FALSE(Prefixed(l) && l.compare(3, strlen(plain), plain) == 0) << l;
        }
        EXPECT_EQ(next, c.prefixed.size()) << "missing: " << (next < c.prefixed.size() ? c.prefixed[next] : "")
                                           << "\n" << ts::ReadFile(journal);
        // Elsewhere the same bytes, no prefix anywhere. The error entries
        // carry the time, and are left out, as the server's port.
        for (const ts::EnvVar& v : {ts::UnsetEnv("JOURNAL_STREAM"), ts::SetEnv("JOURNAL_STREAM", ts::StreamId(other))}) {
            SCOPED_TRACE(v.unset ? "no JOURNAL_STREAM" : "JOURNAL_STREAM of another file");
            ASSERT_EQ(ts::WriteFile(journal, ""), 0);
            Run(c.sc, {v}, redirect);
            Lines plain = ts::SplitLines(ts::ReadFile(journal));
            // Each run has a port of its own.
            auto comparable = [](const Lines& lines) {
                Lines kept;
                for (const std::string& l : lines)
                    if (l.rfind("[", 0) != 0)
                        kept.push_back(l.rfind("Host: ", 0) == 0 ? "Host: " : l);
                return kept;
            };
            Lines a = comparable(plain), b = comparable(stripped);
            EXPECT_EQ(a, b);
            for (const std::string& l : plain)
                EXPECT_FALSE(Prefixed(l)) << l;
        }
    }
}

// A stop signal under the journal: a notice, as the server's own end.
TEST_F(EndReason, StopSignalIsANoticeInTheJournal)
{
    std::string journal = dir.File("journal");
    ASSERT_EQ(ts::WriteFile(journal, ""), 0);
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.timeout_ms = RUN_TIMEOUT_MS; // after the script: until the client closes
    ASSERT_EQ(server.Start(Registered({ts::Send(Param())}), opt), 0);
    ts::Process p;
    ASSERT_EQ(p.Start("/bin/sh",
                      {"-c", "exec \"$0\" \"$@\" >>'" + journal + "' 2>&1", ATTNWATCH_BIN,
                       std::to_string(server.Port()), "127.0.0.1", "0"},
                      {ts::SetEnv("JOURNAL_STREAM", ts::StreamId(journal))}, dir.path()),
              0);
    bool printed = false;
    for (int waited = 0; !printed && waited < RUN_TIMEOUT_MS; waited += 10) {
        printed = ts::Has(ts::SplitLines(ts::ReadFile(journal)), "Attn: 0");
        if (!printed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(printed);
    ASSERT_EQ(p.Signal(SIGTERM), 0);
    ts::RunResult r = p.Wait(RUN_TIMEOUT_MS);
    server.Finish();
    EXPECT_EQ(r.exit_status, 0);
    Lines l = ts::SplitLines(ts::ReadFile(journal));
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 3], "Data: 100\tRetCode: -1");
    EXPECT_EQ(l[l.size() - 2], "<5> : " + std::string(strerror(EINTR)));
    EXPECT_EQ(l.back(), "<5>" + ENDED + "stopped by SIGTERM");
}

// --version: one line, before anything else, status 0; as the first of
// three arguments too ("--version" was never a port).
TEST_F(EndReason, Version)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "h", "1"}}) {
        SCOPED_TRACE(args.size());
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, args, {}, dir.path(), RUN_TIMEOUT_MS);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, std::string("attnwatch ") + StationVersion() + "\n");
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
