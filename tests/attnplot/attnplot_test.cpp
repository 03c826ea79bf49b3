// attnplot reads what attnwatch printed in this build. The sample outputs
// come from attnwatch against the fake radar server (levels chosen by hand)
// and against radarsim; stand-in switch programs print a line of their own
// into attnwatch's output, so the sample itself shows which reports
// started a program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_server.h"
#include "files.h"
#include "process.h"
#include "messages.h"
#include "series.h"
#include "version.h"

namespace {

const std::string NUL(1, '\0');
const int32_t T = 1000000000; // 2001-09-09 01:46:40 UTC
const char IN_MARK[] = "stand-in: switch in started";
const char OUT_MARK[] = "stand-in: switch out started";

// Two channels of ten heights, dwell 1 s, noise floor -10 dB.
std::string Param(int att)
{
    ts::InitDcFields ic = ts::StationParams(10, true, att);
    ic.DTime = 1000000;
    return ts::ParamMessage(ic);
}

// All moments 0: the best echo quality of both channels is -10 dB, so the
// level is dB(NPw1) - 10: 1e9 gives 80, 1e10 gives 90, 1e7 gives 60.
std::string Frame(int32_t tm, float tpow, float npw1)
{
    std::vector<uint16_t> zeros(20, 0);
    return ts::DataMessage(ts::Body16(zeros, zeros, ts::StatusBlock(tm, tpow, npw1)));
}

struct Expected {
    int64_t t;
    bool agc;
    double level;
    int att;
    int switched;
};

// With aveT 0 every frame is a report of its own.
const Expected FAKE_REPORTS[] = {
    {T, true, 80, 0, SWITCH_NONE},     {T + 1, true, 90, 0, SWITCH_IN},
    {T + 2, true, 80, 10, SWITCH_NONE}, {T + 3, true, 60, 10, SWITCH_OUT},
    {T + 4, false, 0, 0, SWITCH_NONE}, {T + 5, false, 0, 0, SWITCH_NONE},
    {T + 6, true, 80, 0, SWITCH_NONE}};

std::vector<ts::Step> FakeScript()
{
    return {ts::ExpectBytes(ts::ClientRequest("atten", "atten")),
            ts::Send(ts::Answer("Data client")),
            ts::Send(Param(0) + Frame(T, 20, 1e9f) + Frame(T + 1, 20, 1e10f)),
            ts::Send(Param(10) + Frame(T + 2, 20, 1e9f) + Frame(T + 3, 20, 1e7f)),
            ts::Send("SSPND..." + Param(0) + Frame(T + 4, 5, 1e9f) + Frame(T + 5, 5, 1e9f)),
            ts::Send(Frame(T + 6, 20, 1e9f) + "TRMNT...")};
}

bool IsPng(const std::string& b, uint32_t* w, uint32_t* h)
{
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return false;
    auto be32 = [&](size_t at) {
        return (uint32_t)(unsigned char)b[at] << 24 | (uint32_t)(unsigned char)b[at + 1] << 16 |
               (uint32_t)(unsigned char)b[at + 2] << 8 | (uint32_t)(unsigned char)b[at + 3];
    };
    *w = be32(16);
    *h = be32(20);
    return true;
}

// The attributes of the root element, when the document is SVG.
bool SvgRoot(const std::string& doc, std::string* root)
{
    size_t at = doc.rfind("?>", 200);
    at = at == std::string::npos ? 0 : at + 2;
    while (at < doc.size() && isspace((unsigned char)doc[at]))
        at++;
    if (doc.compare(at, 5, "<svg ") != 0 && doc.compare(at, 5, "<svg\n") != 0)
        return false;
    size_t end = doc.find('>', at);
    if (end == std::string::npos || doc.find("</svg>") == std::string::npos)
        return false;
    *root = doc.substr(at, end - at);
    return true;
}

class Attnplot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The report times are read in our zone; attnwatch prints in UTC here.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(ts::WriteFile(dir.File("on"), std::string("#!/bin/sh\necho '") + IN_MARK + "'\n", 0755), 0);
        ASSERT_EQ(ts::WriteFile(dir.File("off"), std::string("#!/bin/sh\necho '") + OUT_MARK + "'\n", 0755), 0);
    }

    // attnwatch's standard output of the fake server's script, in sample.txt.
    std::string FakeSample()
    {
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.local_path = dir.File("rs");
        EXPECT_EQ(server.Start(FakeScript(), opt), 0);
        ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "rs", "0"},
                                         {ts::SetEnv("TZ", "UTC"), ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")),
                                          ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off"))},
                                         dir.path(), 15000, "./attnwatch");
        ts::ServerResult sr = server.Finish();
        EXPECT_TRUE(sr.failures.empty()) << sr.failures[0];
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(ts::WriteFile(dir.File("sample.txt"), r.out), 0);
        return r.out;
    }

    ts::RunResult Plot(const std::vector<std::string>& args, const std::vector<ts::EnvVar>& env = {})
    {
        return ts::RunProcess(ATTNPLOT_BIN, args, env, dir.path(), 30000);
    }

    ts::TempDir dir{"attnplot-"};
};

// Which lines the stand-in switch programs printed, by line number from 1.
std::vector<std::string> MarksAfter(const std::vector<std::string>& lines, long agc_line)
{
    std::vector<std::string> marks;
    for (size_t i = (size_t)agc_line; i < lines.size(); i++) {
        if (lines[i] != IN_MARK && lines[i] != OUT_MARK)
            break;
        marks.push_back(lines[i]);
    }
    return marks;
}

TEST_F(Attnplot, SeriesOfFakeServerRunAreThePrintedValues)
{
    std::string text = FakeSample();
    std::vector<std::string> lines = ts::SplitLines(text);
    SERIES s;
    ParseText(text, &s);
    EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
    ASSERT_EQ(s.reports.size(), sizeof FAKE_REPORTS / sizeof FAKE_REPORTS[0]) << text;
    for (size_t i = 0; i < s.reports.size(); i++) {
        const REPORT& r = s.reports[i];
        const Expected& e = FAKE_REPORTS[i];
        SCOPED_TRACE("report " + std::to_string(i) + " at line " + std::to_string(r.line));
        EXPECT_EQ(r.t, e.t);
        EXPECT_EQ(r.agc, e.agc);
        if (e.agc) {
            EXPECT_DOUBLE_EQ(r.max_amp2, -10.0);
            EXPECT_DOUBLE_EQ(r.level, e.level);
        }
        EXPECT_TRUE(r.att_known);
        EXPECT_EQ(r.att, e.att);
        EXPECT_EQ(r.switched, e.switched);
        ASSERT_EQ(r.channels, 2);
        EXPECT_DOUBLE_EQ(r.amp_q[0], -10.0);
        EXPECT_DOUBLE_EQ(r.amp_q[1], -10.0);
        // The stand-in programs confirm the switch markers.
        std::vector<std::string> marks = e.agc ? MarksAfter(lines, r.line + 2) : std::vector<std::string>();
        if (e.switched == SWITCH_NONE)
            EXPECT_TRUE(marks.empty());
        else
            EXPECT_EQ(marks, std::vector<std::string>{e.switched == SWITCH_IN ? IN_MARK : OUT_MARK});
    }
    // Parameter blocks and the suspension, with the reports before each.
    std::vector<std::pair<int, size_t>> events;
    for (const EVENT& e : s.events)
        events.push_back({e.kind == EVENT_ATTN ? e.attn : e.kind == EVENT_SUSPENDED ? -100 : -200, e.reports});
    std::vector<std::pair<int, size_t>> want = {{-200, 0}, {0, 0}, {10, 2}, {-100, 4}, {0, 4}};
    EXPECT_EQ(events, want);
}

// radarsim's level course passes both thresholds; the real switch programs
// run behind the stand-ins and change radarsim's attenuator. The series
// must hold what the lines say, read here by patterns of their own.
TEST_F(Attnplot, SeriesOfRadarsimRunAreThePrintedValues)
{
    ASSERT_EQ(ts::WriteFile(dir.File("on"), std::string("#!/bin/sh\necho '") + IN_MARK + "'\nexec " SWITCH_ON_BIN "\n", 0755), 0);
    ASSERT_EQ(ts::WriteFile(dir.File("off"), std::string("#!/bin/sh\necho '") + OUT_MARK + "'\nexec " SWITCH_OFF_BIN "\n", 0755), 0);
    std::vector<ts::EnvVar> env = {ts::SetEnv("TZ", "UTC"), ts::SetEnv("RADARSIM_CONTROL", "ctl"),
                                   ts::SetEnv("ATTNWATCH_ATTN_ON", dir.File("on")),
                                   ts::SetEnv("ATTNWATCH_ATTN_OFF", dir.File("off"))};
    ts::Process server;
    ASSERT_EQ(server.Start(RADARSIM_BIN,
                           {"--once", "--fast", "--dual", "--suspend-after", "250", "--duration", "600",
                            "--level-course", "70,90,600", "--log-dir", ".", "-1", "sim"},
                           env, dir.path(), ts::OutputFiles{dir.File("sim.out"), dir.File("sim.err")}),
              0);
    struct stat st;
    for (int i = 0; i < 500 && stat(dir.File("sim").c_str(), &st) != 0; i++)
        usleep(10000);
    ts::RunResult r = ts::RunProcess(ATTNWATCH_BIN, {"-1", "sim", "20"}, env, dir.path(), 30000, "./attnwatch");
    server.Wait(10000);
    ASSERT_TRUE(r.exited);

    std::vector<std::string> lines = ts::SplitLines(r.out);
    std::regex time_re("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}$");
    std::regex values_re("^NPw1:.* AmpQ1:(-?[0-9.]+)@-?[0-9]+ BeatFac:-?[0-9.]+ AmpQ2:(-?[0-9.]+)@-?[0-9]+$");
    std::regex agc_re("^agc\\( maxAmp\\^2=(-?[0-9.]+) \\+ (-?[0-9.]+), att=(-?[0-9]+)\\)$");
    std::vector<Expected> want;
    std::vector<std::pair<double, double>> ampq;
    std::smatch m;
    for (size_t i = 0; i + 2 < lines.size(); i++) {
        if (!std::regex_match(lines[i], time_re))
            continue;
        struct tm tmv = {};
        ASSERT_NE(strptime(lines[i].c_str(), "%a %b %e %H:%M:%S %Y", &tmv), nullptr);
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, values_re)) << lines[i + 1];
        ampq.push_back({std::stod(m[1]), std::stod(m[2])});
        ASSERT_TRUE(std::regex_match(lines[i + 2], m, agc_re)) << lines[i + 2]; // radarsim always transmits
        std::vector<std::string> marks = MarksAfter(lines, (long)i + 3);
        int sw = marks.empty() ? SWITCH_NONE : marks[0] == IN_MARK ? SWITCH_IN : SWITCH_OUT;
        want.push_back({(int64_t)timegm(&tmv), true, std::stod(m[1]) + std::stod(m[2]), std::stoi(m[3]), sw});
    }
    SERIES s;
    ParseText(r.out, &s);
    EXPECT_TRUE(s.damaged.empty());
    ASSERT_EQ(s.reports.size(), want.size());
    int switches[2] = {0, 0};
    bool attenuated = false;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(s.reports[i].t, want[i].t);
        EXPECT_TRUE(s.reports[i].agc);
        EXPECT_DOUBLE_EQ(s.reports[i].level, want[i].level);
        EXPECT_EQ(s.reports[i].att, want[i].att);
        EXPECT_EQ(s.reports[i].switched, want[i].switched);
        EXPECT_DOUBLE_EQ(s.reports[i].amp_q[0], ampq[i].first);
        EXPECT_DOUBLE_EQ(s.reports[i].amp_q[1], ampq[i].second);
        if (want[i].switched != SWITCH_NONE)
            switches[want[i].switched == SWITCH_IN ? 0 : 1]++;
        attenuated |= want[i].att == 10;
    }
    // The run is worth its name: both switches and the suspension happened.
    EXPECT_GT(switches[0], 0);
    EXPECT_GT(switches[1], 0);
    EXPECT_TRUE(attenuated);
    int suspensions = 0;
    for (const EVENT& e : s.events)
        suspensions += e.kind == EVENT_SUSPENDED;
    EXPECT_EQ(suspensions, 2);
}

// One damage at a time in the fake server's sample: the damaged line is
// named, its report left out, the others kept.
TEST_F(Attnplot, DamagedLinesAreCountedWithTheirNumbers)
{
    std::vector<std::string> lines = ts::SplitLines(FakeSample());
    SERIES clean;
    ParseText(FakeSample(), &clean);
    ASSERT_EQ(clean.reports.size(), 7u);
    const long t1 = clean.reports[1].line; // the report that switched in
    const size_t amp2 = lines[t1].find(" AmpQ2:");
    ASSERT_NE(amp2, std::string::npos);
    struct Case {
        const char* what;
        long line;               // 1-based line changed
        std::string replacement; // "\x01": removed
        long damaged_line;
        const char* why;
    } cases[] = {
        {"values line cut off", t1 + 1, lines[t1].substr(0, 40), t1 + 1, "unreadable values line"},
        {"last decimal cut off", t1 + 1, lines[t1].substr(0, lines[t1].size() - 1), t1 + 1, "unreadable values line"},
        {"unreadable number", t1 + 2, "agc( maxAmp^2=-1x.00 + 100.00, att=0)", t1 + 2, "unreadable attenuator line"},
        // Read up to the NUL, the line would pass as a report of one channel.
        {"NUL byte", t1 + 1, lines[t1].substr(0, amp2) + NUL + lines[t1].substr(amp2), t1 + 1,
         "unreadable values line"},
        {"values line lost", t1 + 1, "\x01", t1, "time line without its values line"},
        {"time line lost", t1, "\x01", t1, "values line without its time line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (size_t i = 0; i < lines.size(); i++) {
            if ((long)i + 1 != c.line)
                text += lines[i] + "\n";
            else if (c.replacement != "\x01")
                text += c.replacement + "\n";
        }
        SERIES s;
        ParseText(text, &s);
        ASSERT_EQ(s.damaged.size(), 1u);
        EXPECT_EQ(s.damaged[0].line, c.damaged_line);
        EXPECT_EQ(s.damaged[0].what, c.why);
        ASSERT_EQ(s.reports.size(), 6u);
        EXPECT_EQ(s.reports[1].t, T + 2); // the damaged report is left out, no other
    }

    // The program names the line on standard error and draws the rest.
    std::string text;
    for (size_t i = 0; i < lines.size(); i++)
        text += ((long)i + 1 == t1 + 1 ? lines[i].substr(0, 40) : lines[i]) + "\n";
    ASSERT_EQ(ts::WriteFile(dir.File("damaged.txt"), text), 0);
    ts::RunResult r = Plot({"-o", "damaged.png", "damaged.txt"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(ts::SplitLines(r.err),
              (std::vector<std::string>{"attnplot: damaged.txt:" + std::to_string(t1 + 1) +
                                            ": damaged report line skipped: unreadable values line",
                                        "attnplot: 1 damaged report lines skipped"}));
    uint32_t w, h;
    EXPECT_TRUE(IsPng(ts::ReadFile(dir.File("damaged.png")), &w, &h));
}

TEST_F(Attnplot, PictureOfRequestedFormatAndSize)
{
    FakeSample();
    struct Case {
        std::vector<std::string> args;
        bool svg;
        uint32_t w, h;
    } cases[] = {
        {{"-o", "a.png", "sample.txt"}, false, 1000, 600},
        {{"--size", "640x360", "-o", "b.png", "sample.txt"}, false, 640, 360},
        {{"--svg", "--size", "800x450", "-o", "c.svg", "sample.txt"}, true, 800, 450},
        // Standard input, and a name that gnuplot would read as a command.
        {{"--size", "300x200", "-o", "|touch pwned 'x\".png", "-"}, false, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        std::vector<std::string> args = c.args;
        ts::RunResult r;
        if (args.back() == "-") {
            // Through a shell pipe: attnplot reads standard input.
            r = ts::RunProcess("/bin/sh", {"-c", "exec \"$0\" \"$@\" < sample.txt", ATTNPLOT_BIN, args[0], args[1],
                                           args[2], args[3], args[4]},
                               {}, dir.path(), 30000);
        } else {
            r = Plot(args);
        }
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::string picture = ts::ReadFile(dir.File(args[args.size() - 2]));
        if (c.svg) {
            std::string root;
            ASSERT_TRUE(SvgRoot(picture, &root)) << picture.substr(0, 200);
            EXPECT_NE(root.find("width=\"" + std::to_string(c.w) + "\""), std::string::npos) << root;
            EXPECT_NE(root.find("height=\"" + std::to_string(c.h) + "\""), std::string::npos) << root;
        } else {
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(IsPng(picture, &w, &h));
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
    EXPECT_EQ(access(dir.File("pwned").c_str(), F_OK), -1);
}

TEST_F(Attnplot, FailuresLeaveNoPicture)
{
    FakeSample();
    ASSERT_EQ(ts::WriteFile(dir.File("none.txt"), "Gain Control client.\n\nHost: rs  Port: -1\nConnection failed!\n"), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<ts::EnvVar> env;
        int status;
        std::string err;
    } cases[] = {
        {"no report", {"-o", "x.png", "none.txt"}, {}, 1, "attnplot: no level report in none.txt: nothing to draw"},
        {"gnuplot fails", {"-o", "x.png", "sample.txt"}, {ts::SetEnv("ATTNPLOT_GNUPLOT", "false")}, 1,
         "attnplot: false failed with exit status 1"},
        {"no gnuplot", {"-o", "x.png", "sample.txt"}, {ts::SetEnv("ATTNPLOT_GNUPLOT", dir.File("missing"))}, 1,
         "attnplot: cannot start " + dir.File("missing") + ": No such file or directory (Debian package gnuplot-nox)"},
        {"no input", {"-o", "x.png", "absent.txt"}, {}, 1, "attnplot: cannot read absent.txt: No such file or directory"},
        {"bad size", {"--size", "50x50", "-o", "x.png", "sample.txt"}, {}, 2,
         "attnplot: --size takes WIDTHxHEIGHT, each from 100 to 8000 pixels"},
        {"no output", {"sample.txt"}, {}, 2, "attnplot: no picture path (-o PICTURE)"},
        {"no time zone", {"--tz", "Mars/Olympus_Mons", "-o", "x.png", "sample.txt"}, {}, 2,
         "attnplot: --tz: no time zone Mars/Olympus_Mons in the system's zone files"},
        {"a time limit of 0", {"-o", "x.png", "sample.txt"}, {ts::SetEnv("ATTNPLOT_TIMEOUT", "0")}, 2,
         "attnplot: ATTNPLOT_TIMEOUT takes whole seconds from 1 to 3600"},
        {"a time limit not of whole seconds", {"-o", "x.png", "sample.txt"}, {ts::SetEnv("ATTNPLOT_TIMEOUT", "1.5")},
         2, "attnplot: ATTNPLOT_TIMEOUT takes whole seconds from 1 to 3600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::RunResult r = Plot(c.args, c.env);
        EXPECT_EQ(r.exit_status, c.status);
        std::vector<std::string> err = ts::SplitLines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.err);
        EXPECT_EQ(access(dir.File("x.png").c_str(), F_OK), -1);
    }
}

// A planted link, a disk that fills while the picture is written, a gnuplot
// that draws nothing: the old picture stays whole, nothing is written
// through the link, no temporary file is left beside it.
TEST_F(Attnplot, OutputIsReplacedWholeOrNotAtAll)
{
    FakeSample();
    const std::string old_picture = "the picture of yesterday\n";
    // gnuplot's picture, larger than the file size limit that the run of
    // attnplot has; the stand-in lifts the limit for itself.
    ASSERT_EQ(ts::WriteFile(dir.File("big-gnuplot"),
                            "#!/bin/sh\nulimit -S -f unlimited\nhead -c 300000 /dev/zero | tr '\\0' x\n", 0755), 0);
    ASSERT_EQ(ts::WriteFile(dir.File("empty-gnuplot"), "#!/bin/sh\nexit 0\n", 0755), 0);
    struct Case {
        const char* what;
        bool link;              // out.png is a link to victim.png
        std::string gnuplot;    // empty: the real one
        bool disk_full;
        std::string err;
    } cases[] = {
        {"a link at the output", true, "", false, "attnplot: will not write out.png: it is a symbolic link"},
        {"a full disk", false, dir.File("big-gnuplot"), true, "attnplot: cannot write out.png: File too large"},
        {"an empty picture", false, dir.File("empty-gnuplot"), false,
         "attnplot: " + dir.File("empty-gnuplot") + " drew nothing: its picture is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dir.File("out.png").c_str());
        ASSERT_EQ(ts::WriteFile(dir.File("victim.png"), old_picture), 0);
        if (c.link)
            ASSERT_EQ(symlink("victim.png", dir.File("out.png").c_str()), 0);
        else
            ASSERT_EQ(ts::WriteFile(dir.File("out.png"), old_picture), 0);
        std::vector<ts::EnvVar> env;
        if (!c.gnuplot.empty())
            env.push_back(ts::SetEnv("ATTNPLOT_GNUPLOT", c.gnuplot));
        // The file size limit stands for the full disk: the write fails
        // part way (EFBIG, as ENOSPC would), its signal ignored.
        std::string limit = c.disk_full ? "trap '' XFSZ; ulimit -S -f 100; " : "";
        ts::RunResult r = ts::RunProcess("/bin/sh", {"-c", limit + "exec \"$0\" \"$@\"", ATTNPLOT_BIN, "-o", "out.png",
                                                     "sample.txt"},
                                         env, dir.path(), 30000);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(ts::SplitLines(r.err), std::vector<std::string>{c.err});
        // Compared without printing: a picture written there is large.
        std::string victim = ts::ReadFile(dir.File("victim.png"));
        EXPECT_TRUE(victim == old_picture) << "victim.png now holds " << victim.size() << " bytes";
        struct stat st;
        ASSERT_EQ(lstat(dir.File("out.png").c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        std::string out = ts::ReadFile(dir.File("out.png"));
        if (!c.link) {
            EXPECT_TRUE(out == old_picture) << "out.png now holds " << out.size() << " bytes";
        }
        for (const std::string& name : ts::FileNames(dir.path()))
            EXPECT_NE(name.compare(0, 10, ".attnplot."), 0) << name;
    }

    // A picture that is drawn replaces the old one and keeps its mode.
    ASSERT_EQ(chmod(dir.File("out.png").c_str(), 0640), 0);
    ts::RunResult r = Plot({"-o", "out.png", "sample.txt"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    uint32_t w, h;
    EXPECT_TRUE(IsPng(ts::ReadFile(dir.File("out.png")), &w, &h));
    struct stat st;
    ASSERT_EQ(stat(dir.File("out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The new picture is on the disk before it is renamed over the old one, so
// that after a power cut the output is the old picture or the new one,
// whole. A preloaded library notes attnplot's fsync and rename calls.
TEST_F(Attnplot, NewPictureReachesTheDiskBeforeItReplacesTheOld)
{
    FakeSample();
    ASSERT_EQ(ts::WriteFile(dir.File("out.png"), "the picture of yesterday\n"), 0);
    std::vector<ts::EnvVar> env = ts::Preloading(SYNC_TRACE_LIB);
    env.push_back(ts::SetEnv("SYNC_TRACE", dir.File("sync.log")));
    ts::RunResult r = Plot({"-o", "out.png", "sample.txt"}, env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    uint32_t w, h;
    EXPECT_TRUE(IsPng(ts::ReadFile(dir.File("out.png")), &w, &h));
    std::vector<std::string> calls = ts::SplitLines(ts::ReadFile(dir.File("sync.log")));
    const std::string out = "\t" + dir.File("out.png");
    size_t renamed = calls.size();
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].compare(0, 7, "rename\t") == 0 && calls[i].size() > out.size() &&
            calls[i].compare(calls[i].size() - out.size(), out.size(), out) == 0)
            renamed = i;
    ASSERT_LT(renamed, calls.size()) << "no rename onto out.png among\n" << testing::PrintToString(calls);
    const std::string& line = calls[renamed];
    const std::string from = line.substr(7, line.size() - out.size() - 7);
    bool synced = false;
    for (size_t i = 0; i < renamed; i++)
        synced = synced || calls[i] == "fsync\t" + from;
    EXPECT_TRUE(synced) << from << " renamed without an fsync before; calls:\n" << testing::PrintToString(calls);
}

// gnuplot reads its script from the file it is given, never attnplot's
// input: its standard input is /dev/null even when attnplot reads its own.
TEST_F(Attnplot, GnuplotGetsNothingOnItsStandardInput)
{
    FakeSample();
    // A stand-in whose picture names what its standard input is.
    ASSERT_EQ(ts::WriteFile(dir.File("stdin-gnuplot"), "#!/bin/sh\nreadlink /proc/$$/fd/0\n", 0755), 0);
    ts::RunResult r = ts::RunProcess("/bin/sh", {"-c", "exec \"$0\" -o out.png - < sample.txt", ATTNPLOT_BIN},
                                     {ts::SetEnv("ATTNPLOT_GNUPLOT", dir.File("stdin-gnuplot"))}, dir.path(), 30000);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(ts::ReadFile(dir.File("out.png")), "/dev/null\n");
}

// A gnuplot that hangs is killed at ATTNPLOT_TIMEOUT, with what it started.
TEST_F(Attnplot, GnuplotPastItsTimeLimitIsKilled)
{
    FakeSample();
    ASSERT_EQ(ts::WriteFile(dir.File("hanging-gnuplot"), "#!/bin/sh\nsleep 300\n", 0755), 0);
    ts::RunResult r = ts::RunProcess(ATTNPLOT_BIN, {"-o", "x.png", "sample.txt"},
                                     {ts::SetEnv("ATTNPLOT_GNUPLOT", dir.File("hanging-gnuplot")),
                                      ts::SetEnv("ATTNPLOT_TIMEOUT", "1")},
                                     dir.path(), 20000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(ts::SplitLines(r.err), std::vector<std::string>{"attnplot: " + dir.File("hanging-gnuplot") +
                                                              " did not finish within 1 s and was killed"});
    EXPECT_EQ(access(dir.File("x.png").c_str(), F_OK), -1);

    // A stop request while gnuplot runs (gnuplot is in a process group of
    // its own, out of the terminal's reach): attnplot ends gnuplot, removes
    // its temporary folder and ends by the same signal.
    ASSERT_EQ(mkdir(dir.File("tmp").c_str(), 0700), 0);
    ASSERT_EQ(ts::WriteFile(dir.File("waiting-gnuplot"), "#!/bin/sh\necho $$ > pid.tmp\nmv pid.tmp ../../gnuplot.pid\n"
                                                         "exec sleep 300\n", 0755), 0);
    ts::Process p;
    ASSERT_EQ(p.Start(ATTNPLOT_BIN, {"-o", "x.png", "sample.txt"},
                      {ts::SetEnv("ATTNPLOT_GNUPLOT", dir.File("waiting-gnuplot")),
                       ts::SetEnv("TMPDIR", dir.File("tmp"))},
                      dir.path(), ts::OutputFiles{dir.File("stop.out"), dir.File("stop.err")}),
              0);
    std::string pid_text;
    for (int i = 0; i < 1000 && (pid_text = ts::ReadFile(dir.File("gnuplot.pid"))).empty(); i++)
        usleep(10000);
    ASSERT_FALSE(pid_text.empty());
    ASSERT_EQ(p.Signal(SIGTERM), 0);
    ts::RunResult stopped = p.Wait(20000);
    EXPECT_FALSE(stopped.timed_out);
    EXPECT_EQ(stopped.term_signal, SIGTERM);
    pid_t gnuplot = (pid_t)std::stol(pid_text);
    EXPECT_EQ(kill(gnuplot, 0), -1) << "gnuplot still runs";
    if (kill(gnuplot, 0) == 0)
        kill(gnuplot, SIGKILL);
    EXPECT_EQ(ts::FileNames(dir.File("tmp")), std::vector<std::string>());
    EXPECT_EQ(access(dir.File("x.png").c_str(), F_OK), -1);
}

// --version, --help, the time zone of the report dates, and a closed
// standard input, which reads as empty rather than failing.
TEST_F(Attnplot, CommandLine)
{
    FakeSample();
    ts::RunResult v = Plot({"--version"});
    EXPECT_EQ(v.exit_status, 0);
    EXPECT_EQ(v.out, "attnplot " + std::string(StationVersion()) + "\n");
    ts::RunResult h = Plot({"--help"});
    EXPECT_EQ(h.exit_status, 0);
    EXPECT_EQ(h.out, "Usage: attnplot [--svg | --png] [--size WIDTHxHEIGHT] [--tz ZONE] -o PICTURE [INPUT]\n");

    // The sample's dates are UTC; read in New York (summer time, 4 hours
    // behind) they are 4 hours later in UTC.
    ts::RunResult z = Plot({"--svg", "--tz", "America/New_York", "-o", "z.svg", "sample.txt"});
    EXPECT_EQ(z.exit_status, 0) << z.err;
    std::string svg = ts::ReadFile(dir.File("z.svg"));
    EXPECT_NE(svg.find("2001-09-09 05:46:40 to 05:46:46 UTC"), std::string::npos);
    EXPECT_NE(svg.find("report dates read in America/New_York"), std::string::npos);
    ts::RunResult u = Plot({"--svg", "-o", "u.svg", "sample.txt"}, {ts::SetEnv("TZ", "UTC")});
    EXPECT_EQ(u.exit_status, 0) << u.err;
    EXPECT_NE(ts::ReadFile(dir.File("u.svg")).find("2001-09-09 01:46:40 to 01:46:46 UTC"), std::string::npos);

    ts::RunResult c =
        ts::RunProcess("/bin/sh", {"-c", "exec \"$0\" -o x.png - <&-", ATTNPLOT_BIN}, {}, dir.path(), 30000);
    EXPECT_EQ(c.exit_status, 1);
    EXPECT_EQ(ts::SplitLines(c.err),
              std::vector<std::string>{"attnplot: no level report in standard input: nothing to draw"});
}

// No text from outside reaches gnuplot in a form it evaluates: a command
// in backquotes (which gnuplot runs even inside double quotes), a macro, a
// backslash escape, in TZ or in the path of a --tz zone file.
TEST_F(Attnplot, OutsideTextIsNeverRunByGnuplot)
{
    FakeSample();
    ASSERT_EQ(mkdir(dir.File("tmp").c_str(), 0700), 0);
    const std::string zone = dir.File("zone`touch pwned-path`@x\\101");
    ASSERT_EQ(ts::WriteFile(zone, ts::ReadFile("/usr/share/zoneinfo/UTC")), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<ts::EnvVar> env;
        const char* pwned;
        const char* drawn; // the zone's name as the picture shows it
    } cases[] = {
        {"TZ", {"--svg", "-o", "tz.svg", "sample.txt"}, {ts::SetEnv("TZ", "UTC`touch pwned-tz`")}, "pwned-tz",
         "report dates read in UTC?touch pwned-tz?"},
        {"a --tz path", {"--svg", "--tz", zone, "-o", "path.svg", "sample.txt"}, {}, "pwned-path",
         "zone?touch pwned-path??x?101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ts::EnvVar> env = c.env;
        env.push_back(ts::SetEnv("TMPDIR", dir.File("tmp")));
        ts::RunResult r = Plot(c.args, env);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::string svg = ts::ReadFile(dir.File(c.args[c.args.size() - 2]));
        EXPECT_NE(svg.find(c.drawn), std::string::npos);
        // gnuplot ran in a folder of TMPDIR, which is left empty: nothing
        // was made there or anywhere else.
        EXPECT_EQ(ts::FileNames(dir.File("tmp")), std::vector<std::string>());
        EXPECT_EQ(access(dir.File(c.pwned).c_str(), F_OK), -1);
    }
}

// A read longer than a few seconds shows its progress on a terminal, and
// only there: the same input, its standard error a file, gets no such line.
TEST_F(Attnplot, ALongReadShowsItsProgressOnATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal here: " << strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    ts::Process runs[2];
    const char* const fifos[2] = {"tty.fifo", "file.fifo"};
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(mkfifo(dir.File(fifos[k]).c_str(), 0600), 0);
        ASSERT_EQ(runs[k].Start(ATTNPLOT_BIN, {"-o", std::string(fifos[k]) + ".png", fifos[k]}, {ts::SetEnv("TZ", "UTC")},
                                dir.path(),
                                ts::OutputFiles{dir.File("out.txt"), k == 0 ? terminal : dir.File("file.err")}),
                  0);
    }
    // Opening a FIFO waits for its reader.
    int w[2] = {open(dir.File(fifos[0]).c_str(), O_WRONLY), open(dir.File(fifos[1]).c_str(), O_WRONLY)};
    ASSERT_GE(w[0], 0);
    ASSERT_GE(w[1], 0);
    auto put = [&](const std::string& text) {
        for (int fd : w)
            ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    };
    put("Gain Control client.\n\nAttn: 0\n");
    // The progress waits for 3 s of reading; a shorter read shows none.
    usleep(3200000);
    std::string reports;
    for (int i = 0; i < 17500; i++)
        reports += "\nSun Sep  9 01:46:40 2001\nNPw1:1.0 NPw2:1.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:-10.00@3 "
                   "BeatFac:0.00\nagc( maxAmp^2=-10.00 + 90.00, att=0)\n";
    put(reports);
    close(w[0]);
    close(w[1]);
    ts::RunResult r[2] = {runs[0].Wait(60000), runs[1].Wait(60000)};
    EXPECT_EQ(r[0].exit_status, 0);
    EXPECT_EQ(r[1].exit_status, 0);
    std::string shown;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        shown.append(buf, (size_t)n);
    close(master);
    EXPECT_NE(shown.find("\rattnplot: reading tty.fifo: 65536 lines, 16383 reports"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rattnplot: read tty.fifo: 17500 reports; drawing"), std::string::npos) << shown;
    EXPECT_EQ(ts::ReadFile(dir.File("file.err")), "");
}

} // namespace
