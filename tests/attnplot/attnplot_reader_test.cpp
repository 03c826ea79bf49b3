// attnplot's reader and gnuplot's files on small texts written by hand:
// each case holds the lines attnwatch prints (or, for its earlier
// versions, printed) and what the picture must show of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "files.h"
#include "plot.h"
#include "series.h"

namespace {

const int64_t T = 1000000000; // Sun Sep  9 01:46:40 2001 UTC

// The ctime text of t, read as UTC (the fixture's zone).
std::string TimeLine(int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tmv;
    gmtime_r(&tt, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv);
    return buf;
}

const char VALUES[] = "NPw1:1.0 NPw2:1.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:-10.00@3 BeatFac:0.00 AmpQ2:-12.00@4";

// A report as attnwatch prints it; agc empty: the radar idle.
std::string Report(int64_t t, const std::string& agc)
{
    std::string r = "\n" + TimeLine(t) + "\n" + VALUES + "\n";
    if (!agc.empty())
        r += agc + "\n";
    return r;
}

// An attenuator line whose level is level (maxAmp^2 -10 dB plus the noise).
std::string Agc(double level, int att)
{
    char buf[80];
    snprintf(buf, sizeof buf, "agc( maxAmp^2=-10.00 + %.2f, att=%d)", level + 10, att);
    return buf;
}

std::string Block(int att)
{
    return "Initialization Client Structure: \nHTotal: 10\nPol: 1\nAttn: " + std::to_string(att) + "\n\n";
}

const std::string BANNER = "Gain Control client.\n\n";

class AttnplotReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // The text through the stream reader, as the program reads it.
    static SERIES Read(const std::string& text)
    {
        SERIES s;
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(ReadSeries(f, &s), 0);
            fclose(f);
        }
        return s;
    }

    // gnuplot's files of the text, by name.
    std::string PlotFile(const SERIES& s, const std::string& name)
    {
        PLOT_OPTIONS o = {FORMAT_PNG, 800, 600, "gnuplot", 60, "UTC"};
        EXPECT_EQ(WritePlotFiles(s, o, dir.path()), 0);
        return ts::ReadFile(dir.File(name));
    }

    ts::TempDir dir{"attnplot-reader-"};
};

struct Seen {
    int64_t t;
    bool agc;
    int switched;
};

std::vector<Seen> Reports(const SERIES& s)
{
    std::vector<Seen> v;
    for (const REPORT& r : s.reports)
        v.push_back({r.t, r.agc, r.switched});
    return v;
}

bool operator==(const Seen& a, const Seen& b)
{
    return a.t == b.t && a.agc == b.agc && a.switched == b.switched;
}

void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "{" << s.t << (s.agc ? " agc" : " idle") << " switched " << s.switched << "}";
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string Chop(const std::string& text, size_t n)
{
    return text.substr(0, text.size() - n);
}

// Every report of the file, whatever its line ends and however it stops.
TEST_F(AttnplotReader, EveryReportOfTheInputIsKept)
{
    const std::string body = BANNER + Block(0) + Report(T, Agc(80, 0)) + Report(T + 10, Agc(90, 0));
    const std::string last_agc = Report(T + 20, Agc(70, 0));
    const std::string idle = Report(T + 20, "");
    const std::vector<Seen> with_agc = {{T, true, SWITCH_NONE}, {T + 10, true, SWITCH_IN}, {T + 20, true, SWITCH_NONE}};
    const std::vector<Seen> with_idle = {
        {T, true, SWITCH_NONE}, {T + 10, true, SWITCH_IN}, {T + 20, false, SWITCH_NONE}};
    struct Case {
        const char* what;
        std::string text;
        std::vector<Seen> want;
    } cases[] = {
        {"LF", body + last_agc, with_agc},
        {"CR LF", Replace(body + last_agc, "\n", "\r\n"), with_agc},
        {"last line without its newline", Chop(body + last_agc, 1), with_agc},
        {"CR LF, last line without its CR LF", Chop(Replace(body + last_agc, "\n", "\r\n"), 2), with_agc},
        {"a trailing idle report", body + idle, with_idle},
        {"a trailing idle report without its newline", Chop(body + idle, 1), with_idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(c.text);
        EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
        EXPECT_EQ(Reports(s), c.want);
    }
}

// journalctl's default short form (and its short-iso form) puts a date,
// the host and "attnwatch[pid]: " before every line; the lines of other
// programs of the journal are not attnwatch's.
TEST_F(AttnplotReader, JournalShortFormIsReadAsItsLines)
{
    const std::string text = BANNER + Block(0) + Report(T, Agc(80, 0)) + Report(T + 10, Agc(90, 0)) +
                             Report(T + 20, "") + Block(10) + Report(T + 30, Agc(60, 10));
    SERIES plain = Read(text);
    ASSERT_EQ(plain.reports.size(), 4u);
    const char* const prefixes[] = {"Dec 18 16:50:06 station attnwatch[812]:", "Dec  8 06:50:06 station attnwatch[9]:",
                                    "2026-12-18T16:50:06+0000 station attnwatch[812]:"};
    for (const char* prefix : prefixes) {
        SCOPED_TRACE(prefix);
        std::string journal = "-- Boot 0123456789abcdef --\n" + std::string(prefix).substr(0, 16) +
                              "station systemd[1]: Started attnwatch.service - gain control.\n";
        for (const std::string& line : ts::SplitLines(text))
            journal += std::string(prefix) + (line.empty() ? "" : " " + line) + "\n";
        // A line of another program that looks like a report line.
        journal += std::string(prefix).substr(0, 16) + "station sh[77]: agc( maxAmp^2=-10.00 + 99.00, att=0)\n";
        SERIES s = Read(journal);
        EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
        EXPECT_EQ(Reports(s), Reports(plain));
        ASSERT_EQ(s.reports.size(), 4u);
        EXPECT_EQ(s.reports[3].att, 10);
        EXPECT_DOUBLE_EQ(s.reports[3].level, 60.0);
    }
    // A NUL byte damages a journal line as it does a bare one: read up to
    // it, the values line would pass as one of a single channel.
    std::string values = VALUES;
    values.insert(values.find(" AmpQ2:"), 1, '\0');
    SERIES s = Read("Dec 18 16:50:06 station attnwatch[812]: " + TimeLine(T) +
                    "\nDec 18 16:50:06 station attnwatch[812]: " + values + "\n");
    ASSERT_EQ(s.damaged.size(), 1u);
    EXPECT_EQ(s.damaged[0].what, "unreadable values line");
    EXPECT_TRUE(s.reports.empty());
}

// A line longer than the bound is a damaged line of its own, whatever its
// length; one of exactly the bound is an ordinary line.
TEST_F(AttnplotReader, LineLongerThanTheBoundIsDamaged)
{
    const std::string head = BANNER + Block(0) + Report(T, Agc(80, 0));
    const std::string tail = Report(T + 10, Agc(90, 0));
    struct Case {
        size_t length;
        bool newline;
        bool damaged;
    } cases[] = {{LINE_BYTES_MAX, true, false}, {LINE_BYTES_MAX + 1, true, true}, {3 * LINE_BYTES_MAX, true, true},
                 {3 * LINE_BYTES_MAX, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.newline ? " with newline" : " at the end"));
        std::string text = head + std::string(c.length, 'x') + (c.newline ? "\n" + tail : "");
        SERIES s = Read(text);
        SERIES m;
        ParseText(text, &m);
        for (const SERIES* v : {&s, &m}) {
            ASSERT_EQ(v->damaged.size(), c.damaged ? 1u : 0u);
            if (c.damaged) {
                EXPECT_EQ(v->damaged[0].line, 12);
                EXPECT_EQ(v->damaged[0].what, "line longer than 65536 bytes");
            }
            EXPECT_EQ(v->reports.size(), c.newline ? 2u : 1u);
        }
    }
}

// A time line is the ctime text alone, of a date that exists: one of
// another shape is no time line (the values line after it is then without
// one), one of an impossible date is damaged.
TEST_F(AttnplotReader, TimeLinesOfAnotherShapeOrAnImpossibleDateAreNoReports)
{
    struct Case {
        const char* what;
        std::string time_line;
        long damaged_line; // 0: none
        const char* why;
    } cases[] = {
        {"the ctime text", "Sun Sep  9 01:46:40 2001", 0, ""},
        {"a weekday the date does not have", "Mon Sep  9 01:46:40 2001", 3, "time line with an impossible date"},
        {"the 31st of a month of 30 days", "Mon Sep 31 01:46:40 2001", 3, "time line with an impossible date"},
        {"text after the year", "Sun Sep  9 01:46:40 2001x", 4, "values line without its time line"},
        {"a blank after the year", "Sun Sep  9 01:46:40 2001 ", 4, "values line without its time line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(BANNER + c.time_line + "\n" + VALUES + "\n" + Agc(80, 0) + "\n" + Report(T + 10, Agc(80, 0)));
        if (c.damaged_line == 0) {
            EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
            EXPECT_EQ(s.reports.size(), 2u);
            continue;
        }
        ASSERT_FALSE(s.damaged.empty());
        EXPECT_EQ(s.damaged[0].line, c.damaged_line);
        EXPECT_EQ(s.damaged[0].what, c.why);
        ASSERT_EQ(s.reports.size(), 1u) << "the report of that time line was kept";
        EXPECT_EQ(s.reports[0].t, T + 10);
    }
}

// Which reports started a program: attnwatch says so in its start lines;
// for the output of its earlier versions, without start lines and end
// line, the rule from the printed figures, except where attnwatch said it
// did not switch.
TEST_F(AttnplotReader, SwitchMarksAreWhatAttnwatchSaid)
{
    const std::string start_in = "attnwatch: starting switch-in program /home/data/bin/SwitchAttn10on: "
                                 "level 90.00 dB above 83.00 dB at attenuation 0 dB\n";
    const std::string start_out = "attnwatch: starting switch-out program /opt/a: level x/off: "
                                  "level 60.00 dB below 68.00 dB at attenuation 10 dB\n";
    const std::string ended = "attnwatch: run ended: the server closed the connection\n";
    const std::string nan_report = Report(T + 10, "agc( maxAmp^2=63.00 + -250.00, att=10)") +
                                   "Attenuator not switched: noise power or level not finite\n";
    const std::string grant = "Attenuator not switched while the grant lacks intensity or variance\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> switched;
        std::vector<int> not_taken;
    } cases[] = {
        {"earlier version: the rule", BANNER + Block(0) + Report(T, Agc(90, 0)) + Report(T + 10, Agc(80, 0)),
         {SWITCH_IN, SWITCH_NONE}, {0, 0}},
        {"earlier version: a NaN noise power", BANNER + Block(10) + Report(T, Agc(60, 10)) + nan_report,
         {SWITCH_OUT, SWITCH_NONE}, {0, 0}},
        {"earlier version: the grant lacks a moment",
         BANNER + Block(10) + grant + Report(T, Agc(60, 10)) + Report(T + 10, Agc(60, 10)) + Block(10) +
             Report(T + 20, Agc(60, 10)),
         {SWITCH_NONE, SWITCH_NONE, SWITCH_OUT}, {0, 0, 0}},
        {"start lines", BANNER + Block(0) + Report(T, Agc(90, 0)) + start_in + Report(T + 10, Agc(90, 0)) + Block(10) +
             Report(T + 20, Agc(60, 10)) + start_out,
         {SWITCH_IN, SWITCH_NONE, SWITCH_OUT}, {0, 0, 0}},
        {"only an end line", BANNER + Block(0) + Report(T, Agc(90, 0)) + ended, {SWITCH_NONE}, {0}},
        {"switches that did not take",
         BANNER + Block(10) + Report(T, Agc(60, 10)) + start_out + Report(T + 10, Agc(60, 10)) + start_out +
             "attnwatch: attenuator still 10 dB after the switch-out program ran 2 times; check the switch and its "
             "wiring\n" +
             Block(0) + Report(T + 20, Agc(90, 0)) + start_in + Report(T + 30, "") +
             "attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 1 times\n" + ended,
         {SWITCH_OUT, SWITCH_OUT, SWITCH_IN, SWITCH_NONE}, {0, SWITCH_OUT, 0, SWITCH_IN}},
        {"a run of each version",
         BANNER + Block(0) + Report(T, Agc(90, 0)) + BANNER + Block(0) + Report(T + 10, Agc(90, 0)) + ended,
         {SWITCH_IN, SWITCH_NONE}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(c.text);
        EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
        std::vector<int> switched, not_taken;
        for (const REPORT& r : s.reports) {
            switched.push_back(r.switched);
            not_taken.push_back(r.not_taken);
        }
        EXPECT_EQ(switched, c.switched);
        EXPECT_EQ(not_taken, c.not_taken);
    }
    // attnwatch's rule compares the level with the thresholds strictly:
    // a level that equals one starts nothing.
    struct Edge {
        double level;
        int att;
        int switched;
    } const edges[] = {{83.00, 0, SWITCH_NONE}, {83.01, 0, SWITCH_IN}, {68.00, 10, SWITCH_NONE},
                       {67.99, 10, SWITCH_OUT}};
    for (const Edge& e : edges) {
        SCOPED_TRACE(Agc(e.level, e.att));
        SERIES s = Read(BANNER + Block(e.att) + Report(T, Agc(e.level, e.att)));
        ASSERT_EQ(s.reports.size(), 1u);
        EXPECT_EQ(s.reports[0].switched, e.switched);
        EXPECT_EQ(PlotFile(s, e.att == 0 ? "switch_in.dat" : "switch_out.dat").empty(), e.switched == SWITCH_NONE);
    }
    // The mark stands at the level of the start line.
    SERIES s = Read(BANNER + Block(0) + Report(T, Agc(90, 0)) + start_in);
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(s.reports[0].switch_level, 90.0);
    // And the files gnuplot draws them from, hollow for the switches that
    // did not take.
    SERIES w = Read(cases[5].text);
    EXPECT_EQ(PlotFile(w, "switch_out.dat"), "1000000000 60.00\n1000000010 60.00\n");
    EXPECT_EQ(PlotFile(w, "switch_in.dat"), "1000000020 90.00\n");
    EXPECT_EQ(PlotFile(w, "not_out.dat"), "1000000010 60.00\n");
    EXPECT_EQ(PlotFile(w, "not_in.dat"), "1000000030 83.00\n"); // an idle report: at the threshold
    std::string script = PlotFile(w, "plot.gp");
    EXPECT_NE(script.find("'not_out.dat' using 1:2 with points pt 10 "), std::string::npos) << script;
    EXPECT_NE(script.find("title \"switch-out did not take\""), std::string::npos);
    EXPECT_NE(script.find("'not_in.dat' using 1:2 with points pt 8 "), std::string::npos);
    EXPECT_NE(script.find("title \"switch-in did not take\""), std::string::npos);
    // Thresholds set on the station (ATTNWATCH_LEVEL_IN/OUT) come from the
    // start lines: the threshold lines and a mark without a level stand at
    // them; without start lines attnwatch's defaults hold.
    EXPECT_DOUBLE_EQ(w.level_in, 83.0);
    EXPECT_DOUBLE_EQ(w.level_out, 68.0);
    SERIES t = Read(BANNER + Block(0) + Report(T, Agc(81, 0)) +
                    "attnwatch: starting switch-in program /a: level 81.00 dB above 80.00 dB at attenuation 0 dB\n" +
                    Report(T + 10, "") +
                    "attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 1 times\n" +
                    Block(10) + Report(T + 20, Agc(59, 10)) +
                    "attnwatch: starting switch-out program /b: level 59.00 dB below 60.50 dB at attenuation 10 dB\n");
    EXPECT_DOUBLE_EQ(t.level_in, 80.0);
    EXPECT_DOUBLE_EQ(t.level_out, 60.5);
    EXPECT_EQ(PlotFile(t, "not_in.dat"), "1000000010 80.00\n");
    std::string lines = PlotFile(t, "plot.gp");
    EXPECT_NE(lines.find("80.00 with lines dt 2 lc rgb \"#c00000\" title \"switch in above 80 dB (at att 0)\""),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("60.50 with lines dt 2 lc rgb \"#0000c0\" title \"switch out below 60.5 dB (at att 10)\""),
              std::string::npos)
        << lines;
    // Unreadable lines of that kind are named.
    SERIES d = Read(BANNER + Block(0) + Report(T, Agc(90, 0)) + "attnwatch: starting switch-in program /a: level 9\n" +
                    "attnwatch: attenuator still ten dB after the switch-in program ran 2 times\n");
    ASSERT_EQ(d.damaged.size(), 2u);
    EXPECT_EQ(d.damaged[0].what, "unreadable switch start line");
    EXPECT_EQ(d.damaged[1].what, "unreadable switch warning line");
    EXPECT_EQ(d.reports[0].switched, SWITCH_NONE);
}

// The files gnuplot draws from, for a short run worked through by hand:
// the attenuation steps to 10 dB at the report that started the switch-in
// program (its window is the last at 0 dB), consecutive idle reports make
// one shaded span.
TEST_F(AttnplotReader, PlotFilesHoldTheSeries)
{
    SERIES s = Read(BANNER + Block(0) + Report(T, Agc(80, 0)) + Report(T + 10, Agc(90, 0)) + Block(10) +
                    Report(T + 20, Agc(80, 10)) + Report(T + 30, "") + Report(T + 40, "") + Report(T + 50, "") +
                    "SERVER: Transmission suspended!\n" + Report(T + 60, Agc(70, 10)) + Report(T + 70, ""));
    ASSERT_EQ(s.reports.size(), 8u);
    EXPECT_EQ(PlotFile(s, "levels.dat"), "1000000000 80.00 -10.00 -12.00\n"
                                         "1000000010 90.00 -10.00 -12.00\n"
                                         "1000000020 80.00 -10.00 -12.00\n"
                                         "1000000030 NaN -10.00 -12.00\n"
                                         "1000000040 NaN -10.00 -12.00\n"
                                         "1000000050 NaN -10.00 -12.00\n"
                                         "1000000060 70.00 -10.00 -12.00\n"
                                         "1000000070 NaN -10.00 -12.00\n");
    EXPECT_EQ(PlotFile(s, "attn.dat"), "1000000000 0\n1000000010 0\n1000000010 10\n1000000020 10\n1000000030 10\n"
                                       "1000000040 10\n1000000050 10\n1000000060 10\n1000000070 10\n");
    EXPECT_EQ(PlotFile(s, "switch_in.dat"), "1000000010 90.00\n");
    EXPECT_EQ(PlotFile(s, "switch_out.dat"), "");
    // Each idle window from the report before it.
    EXPECT_EQ(PlotFile(s, "idle.dat"), "1000000020 1000000050\n1000000060 1000000070\n");
    EXPECT_EQ(PlotFile(s, "suspended.dat"), "1000000050\n");
    std::string script = PlotFile(s, "plot.gp");
    // fsteps holds each attenuation over its report's window, from the
    // report before it: steps would draw the change one report late.
    EXPECT_NE(script.find("'attn.dat' using 1:2 axes x1y2 with fsteps "), std::string::npos) << script;
    EXPECT_NE(script.find("set y2tics (\"0\" 0, \"10\" 10)\n"), std::string::npos) << script;
    EXPECT_NE(script.find("'idle.dat' using "), std::string::npos);
    EXPECT_EQ(script.find("set object"), std::string::npos);
    EXPECT_NE(script.find("set title \"attnwatch level course 2001-09-09 01:46:40 to 01:47:50 UTC, 8 reports\"\n"),
              std::string::npos);
    EXPECT_NE(script.find("set xlabel \"radar time (UTC), report dates read in UTC\"\n"), std::string::npos);
}

// The time axis shows dates when the reports span a midnight; a replay's
// passes (radar time going back) are stretches of their own, counted in
// the title.
TEST_F(AttnplotReader, TimeAxisDatesAndReplayPasses)
{
    const int64_t midnight = 1000080000; // 2001-09-10 00:00:00 UTC
    struct Case {
        const char* what;
        int64_t first, last;
        const char* format;
    } cases[] = {
        {"within an hour", midnight + 60, midnight + 1800, "%H:%M:%S"},
        {"within a day", midnight + 60, midnight + 80000, "%H:%M"},
        {"an hour across midnight", midnight - 3000, midnight + 1200, "%m-%d %H:%M"},
        {"minutes across midnight", midnight - 60, midnight + 60, "%m-%d %H:%M:%S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(BANNER + Block(0) + Report(c.first, Agc(80, 0)) + Report(c.last, Agc(80, 0)));
        std::string script = PlotFile(s, "plot.gp");
        EXPECT_NE(script.find(std::string("set format x \"") + c.format + "\" timedate\n"), std::string::npos)
            << script;
    }

    std::string pass = Block(0) + Report(T, Agc(80, 0)) + Report(T + 10, "") + Report(T + 20, Agc(80, 0));
    SERIES s = Read(BANNER + pass + pass + pass);
    ASSERT_EQ(s.reports.size(), 9u);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(s.stretches, 3);
    EXPECT_EQ(s.reports[3].stretch, 1);
    std::string one = "1000000000 80.00 -10.00 -12.00\n1000000010 NaN -10.00 -12.00\n1000000020 80.00 -10.00 -12.00\n";
    EXPECT_EQ(PlotFile(s, "levels.dat"), one + "\n" + one + "\n" + one);
    EXPECT_EQ(PlotFile(s, "idle.dat"), "1000000000 1000000010\n1000000000 1000000010\n1000000000 1000000010\n");
    EXPECT_NE(PlotFile(s, "plot.gp").find(", 9 reports, 3 passes\"\n"), std::string::npos);
    // Two runs are no passes.
    SERIES r = Read(BANNER + pass + BANNER + pass);
    EXPECT_EQ(r.runs, 2);
    EXPECT_EQ(r.stretches, 2);
    EXPECT_NE(PlotFile(r, "plot.gp").find(", 6 reports\"\n"), std::string::npos);
}

// Figures beyond anything attnwatch prints (nan, inf, a 20-digit number, a
// level past 2000 dB, an attenuation past 100 dB) damage their line: none
// reaches gnuplot, whose script would not run on "nan" and whose course a
// huge number would flatten. The powers the picture does not draw may be
// nan, as attnwatch prints them for a server's NaN noise power.
TEST_F(AttnplotReader, FiguresBeyondWhatAttnwatchPrintsDamageTheirLine)
{
    const std::string head = BANNER + Block(0) + Report(T, Agc(80, 0));
    const std::string values = "NPw1:1.0 NPw2:1.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:";
    const std::string start = "attnwatch: starting switch-in program /a: level ";
    struct Case {
        const char* what;
        std::string lines; // after the first report
        size_t reports;
        const char* damaged; // nullptr: none
    } cases[] = {
        {"AmpQ nan", "\n" + TimeLine(T + 10) + "\n" + values + "nan@3 BeatFac:0.00\n", 1,
         "values line with a value out of range"},
        {"AmpQ2 -inf", "\n" + TimeLine(T + 10) + "\n" + values + "-10.00@3 BeatFac:0.00 AmpQ2:-inf@4\n", 1,
         "values line with a value out of range"},
        {"AmpQ 20 digits", "\n" + TimeLine(T + 10) + "\n" + values + "99999999999999999999.00@3 BeatFac:0.00\n", 1,
         "values line with a value out of range"},
        {"noise nan", Report(T + 10, "agc( maxAmp^2=-10.00 + nan, att=0)"), 1,
         "attenuator line with a value out of range"},
        {"level 20 digits", Report(T + 10, "agc( maxAmp^2=99999999999999999999.00 + 0.00, att=0)"), 1,
         "attenuator line with a value out of range"},
        {"level past 2000 dB", Report(T + 10, "agc( maxAmp^2=2000.01 + 0.00, att=0)"), 1,
         "attenuator line with a value out of range"},
        {"attenuation 1000", Report(T + 10, "agc( maxAmp^2=-10.00 + 90.00, att=1000)"), 1,
         "attenuator line with a value out of range"},
        {"Attn: 1000", Block(1000), 1, "Attn: line with a value out of range"},
        {"threshold nan", start + "90.00 dB above nan dB at attenuation 0 dB\n", 1,
         "switch start line with a value out of range"},
        {"threshold 20 digits", start + "90.00 dB above 99999999999999999999.00 dB at attenuation 0 dB\n", 1,
         "switch start line with a value out of range"},
        {"start level -inf", start + "-inf dB above 83.00 dB at attenuation 0 dB\n", 1,
         "switch start line with a value out of range"},
        {"second 75", "\nSun Sep  9 01:47:75 2001\n", 1, "time line with an impossible date"},
        // What attnwatch does print: its bounds, the floor, a NaN power.
        {"the edges of the range",
         Report(T + 10, "agc( maxAmp^2=-1000.00 + -250.00, att=0)") +
             Report(T + 20, "agc( maxAmp^2=2000.00 + -2000.00, att=100)"),
         3, nullptr},
        {"NaN noise power", "\n" + TimeLine(T + 10) + "\nNPw1:nan NPw2:-nan CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:-10.00@3 "
                            "BeatFac:0.00\nagc( maxAmp^2=-10.00 + -250.00, att=0)\n", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(head + c.lines);
        EXPECT_EQ(s.reports.size(), c.reports);
        if (c.damaged == nullptr) {
            EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].what;
            continue;
        }
        ASSERT_EQ(s.damaged.size(), 1u);
        EXPECT_EQ(s.damaged[0].what, c.damaged);
        // What was read stays as attnwatch printed it.
        EXPECT_DOUBLE_EQ(s.level_in, 83.0);
        EXPECT_EQ(s.reports[0].switched, SWITCH_NONE);
        std::string script = PlotFile(s, "plot.gp");
        for (const char* word : {"nan", "inf", "99999999999999999999", "1e+20"})
            EXPECT_EQ(script.find(word), std::string::npos) << script;
    }
}

// The server's answer is echoed between attnwatch's two lines "Connected to
// Radarserver": whatever it says, it is no line of attnwatch's, neither a
// suspension, an attenuation, a run nor a notice.
TEST_F(AttnplotReader, TheServersAnswerIsNoFact)
{
    const char* const answers[] = {"SERVER: Transmission suspended!", "Attn: 40", "Gain Control client.",
                                   "Attenuator not switched while the grant lacks intensity or variance"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        SERIES s = Read(BANNER + "Connected to Radarserver\n\n" + answer + "\nConnected to Radarserver\n" + Block(10) +
                        Report(T, Agc(60, 10)) + Report(T + 10, ""));
        EXPECT_TRUE(s.damaged.empty());
        EXPECT_EQ(s.runs, 1);
        ASSERT_EQ(s.events.size(), 2u);
        EXPECT_EQ(s.events[0].kind, EVENT_START);
        EXPECT_EQ(s.events[1].kind, EVENT_ATTN);
        EXPECT_EQ(s.events[1].attn, 10);
        ASSERT_EQ(s.reports.size(), 2u);
        EXPECT_EQ(s.reports[0].switched, SWITCH_OUT); // the rule of an earlier version, not held off
        EXPECT_EQ(s.reports[1].att, 10);
    }
    // A file of standard output alone has no echo between the two lines:
    // the parameter block after them is read.
    SERIES s = Read(BANNER + "Connected to Radarserver\nConnected to Radarserver\n" + Block(10) + Report(T, ""));
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(s.reports[0].att, 10);
}

// The hour repeated at the end of summer time (Berlin, 2026-10-25, 03:00
// CEST back to 02:00 CET): read by the order of the lines, radar time goes
// on through both passes of the hour and no replay pass is counted; the
// journal's short-iso offset says which pass a line is of.
TEST_F(AttnplotReader, TheHourRepeatedAtTheEndOfSummerTime)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const int64_t start = 1792885800; // 2026-10-24 23:50:00 UTC, 01:50 CEST
    const char* const local[] = {"Sun Oct 25 01:50:00 2026", "Sun Oct 25 02:10:00 2026", "Sun Oct 25 02:30:00 2026",
                                 "Sun Oct 25 02:50:00 2026", "Sun Oct 25 02:10:00 2026", "Sun Oct 25 02:30:00 2026",
                                 "Sun Oct 25 02:50:00 2026", "Sun Oct 25 03:10:00 2026"};
    std::string text = BANNER + Block(0);
    for (const char* line : local)
        text += std::string("\n") + line + "\n" + VALUES + "\n" + Agc(80, 0) + "\n";
    SERIES s = Read(text);
    // Two reports 80 minutes apart that order alone would put 20 minutes
    // apart: the journal's offsets tell.
    std::string journal;
    const char* const iso[] = {"2026-10-25T02:20:00+0200 station attnwatch[5]: ",
                               "2026-10-25T02:40:00.250113+0100 station attnwatch[5]: "};
    const char* const dates[] = {"Sun Oct 25 02:20:00 2026", "Sun Oct 25 02:40:00 2026"};
    for (int i = 0; i < 2; i++)
        for (const std::string& line : {std::string(dates[i]), std::string(VALUES), Agc(80, 0)})
            journal += iso[i] + line + "\n";
    SERIES j = Read(journal);
    setenv("TZ", "UTC", 1);
    tzset();

    ASSERT_EQ(s.reports.size(), 8u);
    for (size_t i = 0; i < s.reports.size(); i++)
        EXPECT_EQ(s.reports[i].t, start + 1200 * (int64_t)i) << "report " << i;
    EXPECT_EQ(s.stretches, 1);
    std::string script = PlotFile(s, "plot.gp");
    EXPECT_NE(script.find(", 8 reports\""), std::string::npos) << script;
    EXPECT_EQ(script.find("passes"), std::string::npos);
    ASSERT_EQ(j.reports.size(), 2u);
    EXPECT_EQ(j.reports[0].t, start + 1800);
    EXPECT_EQ(j.reports[1].t, start + 1800 + 4800);
}

// A switch that did not take shows: its episode's span is shaded, from the
// report whose program began it to the last report before the attenuation
// changed or the run ended, and its mark is drawn larger than the start
// mark at the same report, after it.
TEST_F(AttnplotReader, ASwitchThatDidNotTakeShows)
{
    const std::string start_out = "attnwatch: starting switch-out program /b: level 60.00 dB below 68.00 dB at "
                                  "attenuation 10 dB\n";
    const std::string start_in = "attnwatch: starting switch-in program /a: level 90.00 dB above 83.00 dB at "
                                 "attenuation 0 dB\n";
    SERIES s = Read(BANNER + Block(10) + Report(T, Agc(60, 10)) + start_out + Report(T + 10, Agc(60, 10)) + start_out +
                    "attnwatch: attenuator still 10 dB after the switch-out program ran 2 times; check the switch and "
                    "its wiring\n" +
                    Report(T + 20, Agc(60, 10)) + start_out +
                    "attnwatch: attenuator now 0 dB after the switch-out program ran 3 times\n" + Block(0) +
                    Report(T + 30, Agc(90, 0)) + start_in + Report(T + 40, Agc(90, 0)) + start_in +
                    Report(T + 50, "") +
                    "attnwatch: run ended with the attenuator still 0 dB after the switch-in program ran 2 times\n");
    EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].what;
    ASSERT_EQ(s.spans.size(), 2u);
    EXPECT_EQ(s.spans[0].kind, SPAN_NOT_TAKEN_OUT);
    EXPECT_EQ(s.spans[1].kind, SPAN_NOT_TAKEN_IN);
    EXPECT_EQ(PlotFile(s, "not_taken.dat"), "1000000000 1000000020\n1000000030 1000000050\n");
    std::string script = PlotFile(s, "plot.gp");
    size_t shade = script.find("'not_taken.dat' using (($1+$2)/2)");
    size_t start = script.find("'switch_out.dat' using 1:2 with points pt 11 ps 2 ");
    size_t mark = script.find("'not_out.dat' using 1:2 with points pt 10 ps 3 ");
    ASSERT_NE(shade, std::string::npos) << script;
    ASSERT_NE(start, std::string::npos) << script;
    ASSERT_NE(mark, std::string::npos) << script;
    EXPECT_LT(shade, start); // shaded below the marks
    EXPECT_LT(start, mark);  // the not-taken mark on top
    EXPECT_NE(script.find("title \"a switch that did not take\""), std::string::npos);
}

// attnwatch's lines on a silence of the server: its span from the report
// before it to the first report after it, or the seconds known silent when
// the run ended first.
TEST_F(AttnplotReader, ASilentServerIsShaded)
{
    const std::string silent = "attnwatch: no frame from the server for 60 s; the connection is still open\n";
    struct Case {
        const char* what;
        std::string text;
        std::string spans;
        const char* damaged;
    } cases[] = {
        {"frames again", Report(T, Agc(80, 0)) + silent + "attnwatch: frames again after 900 s without\n" +
                             Report(T + 1000, Agc(80, 0)),
         "1000000000 1000001000\n", nullptr},
        {"the run ends silent", Report(T, Agc(80, 0)) + silent, "1000000000 1000000060\n", nullptr},
        {"frames again, the run ends", Report(T, Agc(80, 0)) + silent + "attnwatch: frames again after 90 s without\n",
         "1000000000 1000000090\n", nullptr},
        {"unreadable", Report(T, Agc(80, 0)) + "attnwatch: no frame from the server for many s; the connection is "
                                               "still open\n",
         "", "unreadable silence line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(BANNER + Block(0) + c.text);
        if (c.damaged != nullptr) {
            ASSERT_EQ(s.damaged.size(), 1u);
            EXPECT_EQ(s.damaged[0].what, c.damaged);
        } else {
            EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].what;
        }
        EXPECT_EQ(PlotFile(s, "silent.dat"), c.spans);
        EXPECT_EQ(PlotFile(s, "plot.gp").find("'silent.dat' using") != std::string::npos, !c.spans.empty());
    }
}

// Each run is drawn against its own thresholds over its own span; runs
// that share one pair keep the two lines across the picture.
TEST_F(AttnplotReader, EachRunHasItsOwnThresholds)
{
    const std::string run0 = BANNER + Block(0) + Report(T, Agc(81, 0)) +
                             "attnwatch: starting switch-in program /a: level 81.00 dB above 80.00 dB at attenuation "
                             "0 dB\n" +
                             Block(10) + Report(T + 10, Agc(71, 10)) + "attnwatch: run ended: the server closed the "
                             "connection\n";
    const std::string run1 = BANNER + Block(0) + Report(T + 100, Agc(81, 0)) + Report(T + 110, Agc(82, 0)) +
                             "attnwatch: run ended: the server closed the connection\n";
    SERIES s = Read(run0 + run1);
    ASSERT_EQ(s.runs, 2);
    EXPECT_DOUBLE_EQ(RunThresholds(s, 0).in, 80.0);
    EXPECT_DOUBLE_EQ(RunThresholds(s, 0).out, 68.0);
    EXPECT_DOUBLE_EQ(RunThresholds(s, 1).in, 83.0);
    EXPECT_EQ(PlotFile(s, "thresholds.dat"), "999999990 80.00 68.00\n1000000010 80.00 68.00\n\n"
                                             "1000000090 83.00 68.00\n1000000110 83.00 68.00\n\n");
    std::string script = PlotFile(s, "plot.gp");
    EXPECT_NE(script.find("'thresholds.dat' using 1:2 with lines dt 2 lc rgb \"#c00000\""), std::string::npos)
        << script;
    EXPECT_NE(script.find("'thresholds.dat' using 1:3 with lines dt 2 lc rgb \"#0000c0\""), std::string::npos);
    EXPECT_EQ(script.find("with lines dt 2 lc rgb \"#c00000\" title \"switch in above 80"), std::string::npos);
    // Two runs of the same settings: the two lines across.
    SERIES same = Read(run0 + run0);
    EXPECT_EQ(PlotFile(same, "thresholds.dat"), "");
    EXPECT_NE(PlotFile(same, "plot.gp").find("80.00 with lines dt 2 lc rgb \"#c00000\" title \"switch in above 80 dB"),
              std::string::npos);
}

// More reports than the plot's pixel columns: per bin of radar time the
// level's range and mean, the echo quality's and the attenuation's mean;
// the switch starts counted per coarser bin; the widths in the title; no
// file of every report.
TEST_F(AttnplotReader, MoreReportsThanColumnsAreDrawnPerBin)
{
    const int64_t t0 = 1000000020; // a multiple of 30 s
    std::string text = BANNER + Block(0);
    // 400 reports 10 s apart, levels 70, 71, 72 over and over; every 50th
    // at 90 dB, which (no start lines) started the switch-in program.
    // Reports 200 to 209 idle after a suspension.
    for (int k = 0; k < 400; k++)
        text += (k == 200 ? "SERVER: Transmission suspended!\n" : "") +
                Report(t0 + 10 * k, k >= 200 && k < 210 ? "" : Agc(k % 50 == 49 ? 90 : 70 + k % 3, 0));
    SERIES s = Read(text);
    ASSERT_EQ(s.reports.size(), 400u);
    // 200 pixels, about 164 columns: 3990 s need 25 s a column, bins of 30 s;
    // starts per 10 min.
    PLOT_OPTIONS o = {FORMAT_PNG, 200, 600, "gnuplot", 60, "UTC"};
    ASSERT_EQ(WritePlotFiles(s, o, dir.path()), 0);
    std::vector<std::string> bins = ts::SplitLines(ts::ReadFile(dir.File("bins.dat")));
    ASSERT_EQ(bins.size(), 134u);
    EXPECT_EQ(bins[0], "1000000035 70.00 72.00 71.00 -10.00 -12.00 0.00");
    EXPECT_EQ(bins[16], "1000000515 70.00 90.00 77.33 -10.00 -12.00 0.00"); // reports 48 to 50: 70, 90, 72
    // The starts at t0 + 490, 990, ... 3990, counted per clock 10 minutes.
    EXPECT_EQ(ts::ReadFile(dir.File("starts.dat")), "1000000200 1 0\n1000000800 1 0\n1000001400 1 0\n"
                                                     "1000002000 2 0\n1000002600 1 0\n1000003200 1 0\n"
                                                     "1000003800 1 0\n");
    // The suspension over the idle reports after it, shaded as the idle
    // span is; neither drawn as a line.
    EXPECT_EQ(ts::ReadFile(dir.File("suspended_spans.dat")), "1000002010 1000002110\n");
    EXPECT_EQ(ts::ReadFile(dir.File("idle.dat")), "1000002010 1000002110\n");
    EXPECT_EQ(ts::ReadFile(dir.File("levels.dat")), "");
    EXPECT_EQ(ts::ReadFile(dir.File("switch_in.dat")), "");
    std::string script = ts::ReadFile(dir.File("plot.gp"));
    EXPECT_NE(script.find(", 400 reports\\neach bin 30 s of radar time (a pixel column or more); switch starts "
                          "counted per 10 min\"\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("'bins.dat' using 1:2:3 with filledcurves"), std::string::npos);
    EXPECT_NE(script.find("set ylabel \"starts per 10 min\""), std::string::npos);
    // One report fewer than the columns: every report drawn, as before.
    SERIES few = Read(BANNER + Block(0) + Report(t0, Agc(70, 0)) + Report(t0 + 10, Agc(71, 0)));
    o.width = 100;
    ASSERT_EQ(WritePlotFiles(few, o, dir.path()), 0);
    EXPECT_EQ(ts::ReadFile(dir.File("levels.dat")), "1000000020 70.00 -10.00 -12.00\n1000000030 71.00 -10.00 -12.00\n");
    EXPECT_EQ(ts::ReadFile(dir.File("bins.dat")), "");
}

// Where the picture's lines and shaded spans break: a report of the same
// radar time as the one before continues its stretch; a replay's next pass
// (radar time back) and a new run begin one, and an idle span ends there
// even when the next stretch begins idle. A new run's first parameter block
// holds from its own first report, not from the last report of the run
// before.
TEST_F(AttnplotReader, StretchesBreakWhereRadarTimeGoesBackOrARunBegins)
{
    const std::string levels_t = "1000000000 80.00 -10.00 -12.00\n";
    const std::string levels_t10 = "1000000010 80.00 -10.00 -12.00\n";
    const std::string idle_pass = Block(0) + Report(T, "") + Report(T + 10, Agc(80, 0)) + Report(T + 20, "");
    const std::string idle_spans = "999999990 1000000000\n1000000010 1000000020\n";
    struct Case {
        const char* what;
        std::string text;
        int stretches;
        std::string file;
        std::string content;
    } cases[] = {
        {"equal radar times", BANNER + Block(0) + Report(T, Agc(80, 0)) + Report(T, Agc(80, 0)) +
                                  Report(T + 10, Agc(80, 0)),
         1, "levels.dat", levels_t + levels_t + levels_t10},
        {"a pass that begins idle after one that ends idle", BANNER + idle_pass + idle_pass, 2, "idle.dat",
         idle_spans + idle_spans},
        {"a run that begins idle after one that ends idle", BANNER + idle_pass + BANNER + idle_pass, 2, "idle.dat",
         idle_spans + idle_spans},
        {"a new run's first parameter block",
         BANNER + Block(0) + Report(T, Agc(80, 0)) + Report(T + 10, Agc(80, 0)) + BANNER + Block(10) +
             Report(T + 20, Agc(80, 10)),
         2, "attn.dat", "1000000000 0\n1000000010 0\n\n1000000020 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SERIES s = Read(c.text);
        EXPECT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].what;
        EXPECT_EQ(s.stretches, c.stretches);
        EXPECT_EQ(PlotFile(s, c.file), c.content);
    }
}

// The right axis names each attenuation that occurred, 0 and 10 dB among
// them, while they are at most eight; more get gnuplot's own tics.
TEST_F(AttnplotReader, AttenuationTicsNameUpToEightValues)
{
    struct Case {
        std::vector<int> atts;
        const char* tics;
    } const cases[] = {
        {{0, 10, 20, 30, 40, 50, 60, 70}, "set y2tics (\"0\" 0, \"10\" 10, \"20\" 20, \"30\" 30, \"40\" 40, "
                                          "\"50\" 50, \"60\" 60, \"70\" 70)\n"},
        {{20, 30, 40, 50, 60, 70}, "set y2tics (\"0\" 0, \"10\" 10, \"20\" 20, \"30\" 30, \"40\" 40, "
                                   "\"50\" 50, \"60\" 60, \"70\" 70)\n"},
        {{0, 10, 20, 30, 40, 50, 60, 70, 80}, "set y2tics\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atts.size());
        std::string text = BANNER;
        int64_t t = T;
        for (int att : c.atts) {
            text += Block(att) + Report(t, "");
            t += 10;
        }
        std::string script = PlotFile(Read(text), "plot.gp");
        EXPECT_NE(script.find(c.tics), std::string::npos) << script;
    }
}

// The zone's name is the caller's text inside a gnuplot string: a quote, a
// backslash or a control character would end the string or escape out of
// it, and becomes '?'.
TEST_F(AttnplotReader, ZoneNameCannotLeaveItsString)
{
    struct Case {
        const char* zone;
        const char* label;
    } const cases[] = {
        {"Europe/Berlin", "read in Europe/Berlin\"\n"},
        {"a\"b", "read in a?b\"\n"},
        {"a\\", "read in a?\"\n"},
        {"a\nset output", "read in a?set output\"\n"},
        {"the system's zone (UTC)", "read in the system's zone (UTC)\"\n"},
    };
    SERIES s = Read(BANNER + Block(0) + Report(T, Agc(80, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        PLOT_OPTIONS o = {FORMAT_PNG, 800, 600, "gnuplot", 60, c.zone};
        ASSERT_EQ(WritePlotFiles(s, o, dir.path()), 0);
        std::string script = ts::ReadFile(dir.File("plot.gp"));
        EXPECT_NE(script.find(std::string("set xlabel \"radar time (UTC), report dates ") + c.label),
                  std::string::npos)
            << script;
    }
}

} // namespace
