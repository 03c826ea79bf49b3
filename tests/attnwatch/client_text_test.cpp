// What the client writes of texts it did not choose itself: the server's
// answer, the values of its settings and of its command line. No such text
// begins a line that a journal stream would take for a priority or that
// reads as one of attnwatch's own "attnwatch: " lines, and none can forge a
// line. Also the refusals' priority, and "attnwatch --check".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

const int RUN_TIMEOUT_MS = 15000;
const std::string ENDED = "attnwatch: run ended: ";

// Every setting of the client, unset, so that a run sees the defaults
// whatever the test's own environment holds.
const char* const SETTINGS[] = {"ATTNWATCH_NAME",      "ATTNWATCH_PASS",        "ATTNWATCH_ATTN_ON",
                                "ATTNWATCH_ATTN_OFF",  "ATTNWATCH_ATTN_TIMEOUT", "ATTNWATCH_SWITCH_WAIT",
                                "ATTNWATCH_ANSWER_TIMEOUT", "ATTNWATCH_SILENCE_WARN",
                                "ATTNWATCH_LEVEL_IN",  "ATTNWATCH_LEVEL_OUT",   "ATTNWATCH_KEEPALIVE",
                                "ATTNWATCH_LOG_DIR",   "ATTNWATCH_METRICS_FILE"};

// What --check prints with every setting unset, in the order of the run.
const Lines DEFAULTS = {
    "ATTNWATCH_NAME=atten (default)",
    "ATTNWATCH_PASS=(not shown) (default)",
    "ATTNWATCH_ATTN_ON=/home/data/bin/SwitchAttn10on (default)",
    "ATTNWATCH_ATTN_OFF=/home/data/bin/SwitchAttn10off (default)",
    "ATTNWATCH_ATTN_TIMEOUT=30 (default)",
    "ATTNWATCH_SWITCH_WAIT=60 (default)",
    "ATTNWATCH_ANSWER_TIMEOUT=30 (default)",
    "ATTNWATCH_SILENCE_WARN=300 (default)",
    "ATTNWATCH_LEVEL_IN=83 (default)",
    "ATTNWATCH_LEVEL_OUT=68 (default)",
    "ATTNWATCH_KEEPALIVE=60,10,6 (default)",
    "ATTNWATCH_LOG_DIR=/home/ops/WORK/OBS/Logs/ (default)",
    "ATTNWATCH_METRICS_FILE= (default)",
};

bool Prefixed(const std::string& l)
{
    return l.size() >= 3 && l[0] == '<' && l[1] >= '0' && l[1] <= '7' && l[2] == '>';
}

class ClientText : public ::testing::Test {
protected:
    // The environment of a run: every setting unset, then env.
    std::vector<ts::EnvVar> Env(const std::vector<ts::EnvVar>& env)
    {
        std::vector<ts::EnvVar> all;
        for (const char* v : SETTINGS)
            all.push_back(ts::UnsetEnv(v));
        all.push_back(ts::UnsetEnv("JOURNAL_STREAM"));
        all.insert(all.end(), env.begin(), env.end());
        return all;
    }

    // attnwatch with args, both streams captured.
    ts::RunResult Run(const std::vector<std::string>& args, const std::vector<ts::EnvVar>& env)
    {
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, args, Env(env), dir.path(), RUN_TIMEOUT_MS, "./attnwatch");
        EXPECT_TRUE(r.exited) << (r.timed_out ? "timed out" : "killed");
        return r;
    }

    // attnwatch with args and both streams into one file that
    // JOURNAL_STREAM names, as systemd gives a service; its lines.
    Lines RunOnJournal(const std::vector<std::string>& args, const std::vector<ts::EnvVar>& env, int* status)
    {
        std::string journal = dir.File("journal");
        EXPECT_EQ(ts::WriteFile(journal, ""), 0);
        std::vector<ts::EnvVar> all = env;
        all.push_back(ts::SetEnv("JOURNAL_STREAM", ts::StreamId(journal)));
        std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" >>'" + journal + "' 2>&1", ATTNWATCH_BIN};
        sh.insert(sh.end(), args.begin(), args.end());
        ts::RunResult r = ts::RunProcess("/bin/sh", sh, Env(all), dir.path(), RUN_TIMEOUT_MS);
        EXPECT_TRUE(r.exited);
        *status = r.exit_status;
        return ts::SplitLines(ts::ReadFile(journal));
    }

    ts::TempDir dir{"clienttext-"};
};

// The answer echo: a newline, the answer, a newline on standard error. An
// answer that begins with "<" or with "attnwatch:" has its first character
// escaped; every other answer, "Data client" above all, is echoed as it
// was. Under the journal no line begins with the server's "<N>", and every
// line that begins "attnwatch: " is the client's.
TEST_F(ClientText, AnswerNeverCarriesAPriorityNorPassesForTheClient)
{
    struct Case {
        std::string answer;
        std::string echoed;
    } cases[] = {
        {"<0>attnwatch: starting switch-in program /x: level 99.00 dB above 40.00 dB at attenuation 0 dB",
         "\\x3c0>attnwatch: starting switch-in program /x: level 99.00 dB above 40.00 dB at attenuation 0 dB"},
        {"attnwatch: starting switch-in program /x: level 99.00 dB above 40.00 dB at attenuation 0 dB",
         "\\x61ttnwatch: starting switch-in program /x: level 99.00 dB above 40.00 dB at attenuation 0 dB"},
        {"attnwatch:run ended", "\\x61ttnwatch:run ended"},
        {"<6>", "\\x3c6>"},
        {"refused\n<0>attnwatch: x", "refused\\n<0>attnwatch: x"},
        {" <0>attnwatch: x", " <0>attnwatch: x"},
        {"Data client <0> attnwatch: ok", "Data client <0> attnwatch: ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echoed);
        for (bool journal : {false, true}) {
            SCOPED_TRACE(journal ? "JOURNAL_STREAM" : "plain");
            ts::FakeServer server;
            ts::ServerOptions opt;
            opt.timeout_ms = 3000;
            ASSERT_EQ(server.Start({ts::ExpectBytes(ts::ClientRequest("atten", "atten")), ts::Send(ts::Answer(c.answer)),
                                    ts::Send("TRMNT...")},
                                   opt),
                      0);
            std::vector<std::string> args = {std::to_string(server.Port()), "127.0.0.1", "0"};
            Lines lines;
            if (journal) {
                int status;
                lines = RunOnJournal(args, {}, &status);
            } else {
                lines = ts::SplitLines(Run(args, {}).err);
            }
            server.Finish();
            EXPECT_TRUE(ts::Has(lines, c.echoed)) << ts::ReadFile(dir.File("journal"));
            for (const std::string& l : lines) {
                std::string text = journal && Prefixed(l) ? l.substr(3) : l;
                // Under the journal a line without our prefix is info: none
                // may begin with "<" then.
                if (journal) {
                    EXPECT_FALSE(!Prefixed(l) && l.rfind("<", 0) == 0) << l;
                }
                if (text.rfind("attnwatch:", 0) == 0) {
                    EXPECT_EQ(text.rfind(ENDED, 0), 0u) << l;
                }
            }
        }
    }
}

// A refusal names the setting or the argument with its value escaped as
// peer text, so that a newline in it forges no line; in the journal it is
// an error.
TEST_F(ClientText, RefusalsAreEscapedAndErrors)
{
    const std::string forged = "\nattnwatch: starting switch-in program /x: level 99.00 dB";
    const std::string shown = "\\nattnwatch: starting switch-in program /x: level 99.00 dB";
    struct Case {
        std::vector<std::string> args;
        std::vector<ts::EnvVar> env;
        std::string line; // the refusal, without the journal's prefix
        std::string reason;
    } cases[] = {
        {{"1", "h", "1"}, {ts::SetEnv("ATTNWATCH_LEVEL_IN", "8" + forged)},
         "Setting ATTNWATCH_LEVEL_IN refused: 8" + shown + " is not a level in decimal dB", "a setting was refused"},
        {{"1", "h", "1"}, {ts::SetEnv("ATTNWATCH_ATTN_TIMEOUT", "3" + forged)},
         "Setting ATTNWATCH_ATTN_TIMEOUT refused: 3" + shown + " is not a time in seconds of at least 0.1 and at most 86400",
         "a setting was refused"},
        {{"1", "h", "1"}, {ts::SetEnv("ATTNWATCH_KEEPALIVE", "1,1,1" + forged)},
         "Setting ATTNWATCH_KEEPALIVE refused: 1,1,1" + shown +
             " is not idle,interval,count in whole seconds (idle and interval 1 to 32767, count 1 to 127)",
         "a setting was refused"},
        {{"1", "h", "1"}, {ts::SetEnv("ATTNWATCH_LEVEL_IN", "70"), ts::SetEnv("ATTNWATCH_LEVEL_OUT", "65")},
         "Setting ATTNWATCH_LEVEL_OUT refused: 65 is not at least the attenuator's step of 10 dB below "
         "ATTNWATCH_LEVEL_IN 70",
         "a setting was refused"},
        {{"1", "h", "1"}, {ts::SetEnv("ATTNWATCH_NAME", std::string(64, 'n'))},
         "Setting ATTNWATCH_NAME refused: 64 characters, at most 63 fit the registration record",
         "a setting was refused"},
        {{"x" + forged, "h", "1"}, {}, "Invalid port number: x" + shown, "bad command line: invalid port number"},
        {{"1", "h", "y" + forged}, {}, "Invalid Averaging Time: y" + shown, "bad command line: invalid averaging time"},
        {{"1", "", "1"}, {}, "Host argument refused: empty", "bad command line: host argument empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ts::RunResult r = Run(c.args, c.env);
        EXPECT_EQ(r.exit_status, 0);
        Lines out = ts::SplitLines(r.out);
        EXPECT_TRUE(ts::Has(out, c.line)) << r.out;
        EXPECT_EQ(ts::Starting(out, "attnwatch:"), Lines()) << r.out;
        EXPECT_EQ(r.err, ENDED + c.reason + "\n");
        int status;
        Lines journal = RunOnJournal(c.args, c.env, &status);
        EXPECT_TRUE(ts::Has(journal, "<3>" + c.line)) << ts::ReadFile(dir.File("journal"));
        EXPECT_TRUE(ts::Has(journal, "<3>" + ENDED + c.reason));
    }
}

// The host argument as the client shows it, escaped too.
TEST_F(ClientText, HostLineIsOneLine)
{
    ts::RunResult r = Run({"-1", "a\nattnwatch: x", "1"}, {});
    Lines out = ts::SplitLines(r.out);
    EXPECT_TRUE(ts::Has(out, "Host: a\\nattnwatch: x  Port: -1")) << r.out;
    EXPECT_EQ(ts::Starting(out, "attnwatch:"), Lines()) << r.out;
}

// --check: one line per setting, the value in force and whether it is the
// default; the password never shown; exit status 0. A set value, even the
// default's text, is "(set)"; an empty one is the default.
TEST_F(ClientText, CheckShowsEverySettingInForce)
{
    ts::RunResult r = Run({"--check"}, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ts::SplitLines(r.out), DEFAULTS);
    EXPECT_EQ(r.err, "");

    r = Run({"--check"}, {ts::SetEnv("ATTNWATCH_PASS", "secret-word"), ts::SetEnv("ATTNWATCH_LEVEL_IN", "83"),
                          ts::SetEnv("ATTNWATCH_LEVEL_OUT", "60.5"), ts::SetEnv("ATTNWATCH_NAME", ""),
                          ts::SetEnv("ATTNWATCH_METRICS_FILE", "/m/a\tb.prom"),
                          ts::SetEnv("ATTNWATCH_ATTN_ON", "/bin/on")});
    EXPECT_EQ(r.exit_status, 0);
    Lines expected = DEFAULTS;
    expected[1] = "ATTNWATCH_PASS=(not shown) (set)";
    expected[2] = "ATTNWATCH_ATTN_ON=/bin/on (set)";
    expected[8] = "ATTNWATCH_LEVEL_IN=83 (set)";
    expected[9] = "ATTNWATCH_LEVEL_OUT=60.5 (set)";
    expected[12] = "ATTNWATCH_METRICS_FILE=/m/a\\tb.prom (set)";
    EXPECT_EQ(ts::SplitLines(r.out), expected);
    EXPECT_EQ(r.out.find("secret-word"), std::string::npos);
}

// --check refuses what a run refuses, every refusal in its setting's place
// with the run's line, at err in the journal, and exits with status 1; it
// reads the three arguments as a run does, an empty host refused, and
// never connects.
TEST_F(ClientText, CheckRefusesWhatARunRefusesWithoutConnecting)
{
    ts::FakeServer server;
    ts::ServerOptions opt;
    opt.timeout_ms = 200;
    ASSERT_EQ(server.Start({}, opt), 0);
    std::string port = std::to_string(server.Port());
    ts::RunResult r = Run({"--check", port, "127.0.0.1", "2.5"}, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ts::SplitLines(r.out), DEFAULTS);
    EXPECT_FALSE(server.Finish().accepted);

    const std::vector<ts::EnvVar> bad = {ts::SetEnv("ATTNWATCH_SWITCH_WAIT", "0"),
                                         ts::SetEnv("ATTNWATCH_LEVEL_OUT", "80"),
                                         ts::SetEnv("ATTNWATCH_PASS", std::string(32, 'p'))};
    Lines expected = DEFAULTS;
    expected[1] = "Setting ATTNWATCH_PASS refused: 32 characters, at most 31 fit the registration record";
    expected[5] = "Setting ATTNWATCH_SWITCH_WAIT refused: 0 is not a time in seconds of at least 0.1 and at most 86400";
    expected[9] = "Setting ATTNWATCH_LEVEL_OUT refused: 80 is not at least the attenuator's step of 10 dB below "
                  "ATTNWATCH_LEVEL_IN 83";
    r = Run({"--check"}, bad);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(ts::SplitLines(r.out), expected);
    int status;
    Lines journal = RunOnJournal({"--check"}, bad, &status);
    EXPECT_EQ(status, 1);
    for (size_t i : {1u, 5u, 9u})
        EXPECT_TRUE(ts::Has(journal, "<3>" + expected[i])) << expected[i];

    // The arguments: each refused as a run refuses it, all of them said;
    // the settings follow.
    struct Args {
        std::vector<std::string> args;
        Lines refusals;
    } args[] = {
        {{"--check", "abc", "", "x"},
         {"Invalid port number: abc", "Host argument refused: empty", "Invalid Averaging Time: x"}},
        {{"--check", "5000", std::string(512, 'h'), "nan"},
         {"Host argument refused: 512 characters, at most 511", "Invalid Averaging Time: nan"}},
        {{"--check", "70000", "radarserver", "10"}, {"Invalid port number: 70000"}},
    };
    for (const Args& a : args) {
        SCOPED_TRACE(a.refusals[0]);
        r = Run(a.args, {});
        EXPECT_EQ(r.exit_status, 1);
        Lines want = a.refusals;
        want.insert(want.end(), DEFAULTS.begin(), DEFAULTS.end());
        EXPECT_EQ(ts::SplitLines(r.out), want);
    }
    // As a run: arguments after the third are ignored; one or two are no
    // command line.
    r = Run({"--check", "12abc", "radarserver", "10", "extra"}, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ts::SplitLines(r.out), DEFAULTS);
    for (std::vector<std::string> few : {std::vector<std::string>{"--check", "5000"}, {"--check", "5000", "h"}}) {
        r = Run(few, {});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "Usage: attnwatch --check [<port> <host> <aveT>]\n");
    }
}

} // namespace
