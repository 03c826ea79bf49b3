// Drawing the series with gnuplot (see plot.h).
#include "plot.h"

#include "childwait.h"
#include "clock.h"
#include "fileio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Files of the temporary folder; gnuplot runs in it and names them
// relatively, so no path of ours appears in the script.
const char* const SCRIPT = "plot.gp";
const char* const PICTURE = "picture";
enum DATA_FILE {
    LEVELS,
    ATTN,
    SWITCH_IN_FILE,
    SWITCH_OUT_FILE,
    NOT_IN_FILE,
    NOT_OUT_FILE,
    IDLE,
    SUSPENDED,
    NOT_TAKEN_SPANS,
    SILENT_SPANS,
    SUSPENDED_SPANS,
    THRESHOLD_LINES,
    BINS,
    STARTS,
    DATA_FILES
};
const char* const DATA_NAMES[DATA_FILES] = {
    "levels.dat",    "attn.dat",   "switch_in.dat",       "switch_out.dat", "not_in.dat",
    "not_out.dat",   "idle.dat",   "suspended.dat",       "not_taken.dat",  "silent.dat",
    "suspended_spans.dat", "thresholds.dat", "bins.dat", "starts.dat"};

// attnwatch prints a best echo quality of -1000.00 when no height was
// searched: no value to draw.
const double NO_HEIGHT = -999.995;

// Distinct attenuations that get a tic of their own on the right axis;
// more than these get gnuplot's own tics.
const size_t ATT_TICS_MAX = 8;

// Between polls of gnuplot's end.
const ChildPolls POLLS = {1, 50};

// Where the plot's left and right edges stand in the binned picture, as
// shares of its width (the margins hold the tics and labels of both
// axes); its pixel columns are about the share between them, in the
// picture of every report too, whose margins gnuplot sets alike.
const double PLOT_LEFT = 0.09;
const double PLOT_RIGHT = 0.91;
const double PLOT_SHARE = PLOT_RIGHT - PLOT_LEFT;

// Bin widths a reader takes in at a glance, seconds; a span that needs
// wider bins than the last gets bins of whole weeks.
const int64_t BIN_WIDTHS[] = {1,   2,    5,    10,   15,    20,    30,    60,    120,   300,   600,
                              900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};

// The bins the switch starts are counted in: the narrowest of these that
// leaves a bar pair at least this many pixel columns wide.
const int64_t START_BINS[] = {600, 3600, 21600, 86400, 604800};
const int START_BAR_COLUMNS = 4;

// A value for gnuplot's data files: two decimals, or NaN, which gnuplot
// leaves out and which breaks a line.
void PutValue(FILE* f, double v)
{
    if (std::isfinite(v))
        fprintf(f, " %.2f", v);
    else
        fprintf(f, " NaN");
}

std::string UtcText(int64_t t, const char* format)
{
    time_t tt = (time_t)t;
    struct tm tmv;
    char buf[64] = "?";
    if (gmtime_r(&tt, &tmv) != nullptr)
        strftime(buf, sizeof buf, format, &tmv);
    return buf;
}

// "2026-12-18 16:50:06 to 17:00:06 UTC": the day once when both ends share it.
std::string SpanText(int64_t first, int64_t last)
{
    std::string a = UtcText(first, "%Y-%m-%d %H:%M:%S");
    std::string b = UtcText(last, "%Y-%m-%d %H:%M:%S");
    if (a.compare(0, 10, b, 0, 10) == 0)
        b = b.substr(11);
    return a + " to " + b + " UTC";
}

// "30 s", "15 min", "6 h", "1 d".
std::string DurationText(int64_t s)
{
    if (s % 86400 == 0)
        return std::to_string(s / 86400) + " d";
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + " h";
    if (s % 60 == 0)
        return std::to_string(s / 60) + " min";
    return std::to_string(s) + " s";
}

// Per bin of radar time: the level's range and mean, the echo quality's
// mean per channel, the attenuation's mean (the share of the bin's
// reports at 10 dB, times 10).
struct BIN {
    double lo, hi, sum;
    long n;
    double q_sum[2];
    long q_n[2];
    double att_sum;
    long att_n;
};

// Switch starts per bin of the coarser count, in and out apart.
struct START_COUNT {
    long in, out;
};

struct SHADE {
    int64_t first, last;
};

struct PLOT_DATA {
    int64_t tmin, tmax;
    // Binned: more reports than the plot has pixel columns. bin is the
    // width of a bin of radar time (0: every report drawn), origin the
    // start of the first; start_bin the width the starts are counted in.
    int64_t bin, origin, start_bin, start_origin;
    std::vector<BIN> bins;
    std::vector<START_COUNT> starts;
    bool any_level, any_ampq1, any_ampq2, any_att;
    bool any[DATA_FILES];                           // a data file has a point
    std::set<int> att_values;
    std::vector<SHADE> idle;                        // shaded spans of radar time
    std::vector<int64_t> suspended;                 // radar times of the marks
    std::vector<SHADE> suspended_spans;             // from the report before
                                                    // to the next one that
                                                    // transmits
    bool suspension_open;                           // the latest grows
};

// The reports' span of radar time.
void Extent(const SERIES& s, PLOT_DATA* d)
{
    for (size_t i = 0; i < s.reports.size(); i++) {
        int64_t t = s.reports[i].t;
        if (i == 0 || t < d->tmin)
            d->tmin = t;
        if (i == 0 || t > d->tmax)
            d->tmax = t;
    }
}

// The start of the bin of t: bins are whole multiples of their width in
// Unix time, so that an hour's bin is a clock hour of UTC.
int64_t AlignedStart(int64_t t, int64_t width)
{
    return t - ((t % width) + width) % width;
}

// Bins where there are more reports than pixel columns: the narrowest
// width of BIN_WIDTHS that leaves no more bins than columns.
void ChooseBins(const SERIES& s, const PLOT_OPTIONS& o, PLOT_DATA* d)
{
    int64_t columns = (int64_t)(o.width * PLOT_SHARE);
    d->bin = 0;
    if ((int64_t)s.reports.size() <= columns || columns < 1)
        return;
    int64_t span = d->tmax - d->tmin + 1;
    int64_t need = (span + columns - 1) / columns;
    int64_t week = BIN_WIDTHS[sizeof BIN_WIDTHS / sizeof BIN_WIDTHS[0] - 1];
    d->bin = (need + week - 1) / week * week;
    for (int64_t w : BIN_WIDTHS)
        if (w >= need) {
            d->bin = w;
            break;
        }
    d->origin = AlignedStart(d->tmin, d->bin);
    d->bins.assign((size_t)((d->tmax - d->origin) / d->bin + 1), BIN{INFINITY, -INFINITY, 0, 0, {0, 0}, {0, 0}, 0, 0});
    d->start_bin = 0;
    for (int64_t w : START_BINS)
        if (w >= d->bin && span / w <= columns / START_BAR_COLUMNS) {
            d->start_bin = w;
            break;
        }
    if (d->start_bin == 0)
        d->start_bin = d->bin > week ? d->bin : week;
    d->start_origin = AlignedStart(d->tmin, d->start_bin);
    d->starts.assign((size_t)((d->tmax - d->start_origin) / d->start_bin + 1), START_COUNT{0, 0});
}

size_t BinOf(int64_t origin, int64_t t, int64_t width)
{
    return (size_t)((t - origin) / width);
}

// Where the window of report i began: at the report before it in the same
// stretch, else one report spacing before it.
int64_t WindowStart(const SERIES& s, size_t i)
{
    const REPORT& r = s.reports[i];
    if (i > 0 && s.reports[i - 1].stretch == r.stretch)
        return s.reports[i - 1].t;
    if (i + 1 < s.reports.size() && s.reports[i + 1].stretch == r.stretch && s.reports[i + 1].t > r.t)
        return r.t - (s.reports[i + 1].t - r.t);
    return r.t - 1;
}

void NoteAtt(PLOT_DATA* d, FILE* f, int64_t t, int att)
{
    if (d->bin == 0)
        fprintf(f, "%lld %d\n", (long long)t, att);
    d->att_values.insert(att);
    d->any_att = true;
    d->any[ATTN] = true;
}

// Events between report i - 1 and report i: a parameter block's
// attenuation takes effect from the report before it (where a switch that
// attnwatch started took place); a suspension is marked there too, or at
// the first report when it came before any, and its span reaches over the
// reports after it up to the first that transmits.
// *fresh: a new run of attnwatch began after the latest report.
void PlaceEvents(const SERIES& s, size_t* e, size_t i, bool* fresh, PLOT_DATA* d, FILE* attn)
{
    for (; *e < s.events.size() && s.events[*e].reports == i; (*e)++) {
        const EVENT& ev = s.events[*e];
        bool before = i > 0 && !*fresh;
        if (ev.kind == EVENT_START) {
            *fresh = true;
            d->suspension_open = false;
        } else if (ev.kind == EVENT_ATTN && before) {
            NoteAtt(d, attn, s.reports[i - 1].t, ev.attn);
        } else if (ev.kind == EVENT_SUSPENDED) {
            int64_t at = before ? s.reports[i - 1].t : i < s.reports.size() ? s.reports[i].t : s.reports[i - 1].t;
            d->suspended.push_back(at);
            int64_t until = i < s.reports.size() && s.reports[i].t > at ? s.reports[i].t : at;
            d->suspended_spans.push_back(SHADE{at, until});
            d->suspension_open = true;
        }
    }
}

// A switch mark: at the level the program was started at, else the
// report's, else (no level printed) at the threshold of its run.
void PutMark(PLOT_DATA* d, FILE* const f[], const SERIES& s, DATA_FILE in, DATA_FILE out, const REPORT& r,
             int direction, double level)
{
    DATA_FILE which = direction == SWITCH_IN ? in : out;
    if (!std::isfinite(level)) {
        THRESHOLDS run = RunThresholds(s, r.run);
        level = direction == SWITCH_IN ? run.in : run.out;
    }
    fprintf(f[which], "%lld %.2f\n", (long long)r.t, level);
    d->any[which] = true;
}

void PutReport(PLOT_DATA* d, FILE* const f[], const REPORT& r)
{
    fprintf(f[LEVELS], "%lld", (long long)r.t);
    PutValue(f[LEVELS], r.agc ? r.level : NAN);
    PutValue(f[LEVELS], r.amp_q[0] > NO_HEIGHT ? r.amp_q[0] : NAN);
    PutValue(f[LEVELS], r.channels == 2 && r.amp_q[1] > NO_HEIGHT ? r.amp_q[1] : NAN);
    fputs("\n", f[LEVELS]);
    if (r.att_known)
        NoteAtt(d, f[ATTN], r.t, r.att);
}

// Binned, the marks give way to the counts and the shaded spans.
void PutSwitchMarks(PLOT_DATA* d, FILE* const f[], const SERIES& s, const REPORT& r)
{
    double level = r.agc ? r.level : NAN;
    if (r.switched != SWITCH_NONE && d->bin == 0)
        PutMark(d, f, s, SWITCH_IN_FILE, SWITCH_OUT_FILE, r, r.switched,
                std::isfinite(r.switch_level) ? (double)r.switch_level : level);
    if (r.not_taken != SWITCH_NONE && d->bin == 0)
        PutMark(d, f, s, NOT_IN_FILE, NOT_OUT_FILE, r, r.not_taken, level);
}

// A report into its bin, and its switch start into the counts.
void AddToBin(PLOT_DATA* d, const REPORT& r)
{
    BIN& b = d->bins[BinOf(d->origin, r.t, d->bin)];
    if (r.agc) {
        b.lo = r.level < b.lo ? r.level : b.lo;
        b.hi = r.level > b.hi ? r.level : b.hi;
        b.sum += r.level;
        b.n++;
    }
    for (int ch = 0; ch < r.channels && ch < 2; ch++)
        if (r.amp_q[ch] > NO_HEIGHT) {
            b.q_sum[ch] += r.amp_q[ch];
            b.q_n[ch]++;
        }
    if (r.att_known) {
        b.att_sum += r.att;
        b.att_n++;
        d->att_values.insert(r.att);
        d->any_att = true;
    }
    START_COUNT& c = d->starts[BinOf(d->start_origin, r.t, d->start_bin)];
    c.in += r.switched == SWITCH_IN;
    c.out += r.switched == SWITCH_OUT;
}

double Mean(double sum, long n)
{
    return n > 0 ? sum / (double)n : NAN;
}

// One line per bin at its middle: level low, high, mean, AmpQ means,
// attenuation mean; an empty bin breaks the lines.
void PutBins(PLOT_DATA* d, FILE* f)
{
    bool gap = false;
    for (size_t k = 0; k < d->bins.size(); k++) {
        const BIN& b = d->bins[k];
        if (b.n == 0 && b.q_n[0] == 0 && b.att_n == 0) {
            if (!gap)
                fputs("\n", f);
            gap = true;
            continue;
        }
        gap = false;
        fprintf(f, "%lld", (long long)(d->origin + (int64_t)k * d->bin + d->bin / 2));
        PutValue(f, b.n > 0 ? b.lo : NAN);
        PutValue(f, b.n > 0 ? b.hi : NAN);
        PutValue(f, Mean(b.sum, b.n));
        PutValue(f, Mean(b.q_sum[0], b.q_n[0]));
        PutValue(f, Mean(b.q_sum[1], b.q_n[1]));
        PutValue(f, Mean(b.att_sum, b.att_n));
        fputs("\n", f);
        d->any_level |= b.n > 0;
        d->any_ampq1 |= b.q_n[0] > 0;
        d->any_ampq2 |= b.q_n[1] > 0;
    }
    d->any[BINS] = true;
}

void PutStarts(PLOT_DATA* d, FILE* f)
{
    for (size_t k = 0; k < d->starts.size(); k++) {
        const START_COUNT& c = d->starts[k];
        if (c.in == 0 && c.out == 0)
            continue;
        fprintf(f, "%lld %ld %ld\n", (long long)(d->start_origin + (int64_t)k * d->start_bin), c.in, c.out);
        d->any[STARTS] = true;
    }
}

// Spans narrower than a bin are widened to one, so that each shows as at
// least a pixel column; spans that then touch make one.
std::vector<SHADE> Visible(const std::vector<SHADE>& spans, int64_t bin)
{
    std::vector<SHADE> out;
    for (SHADE v : spans) {
        if (v.last - v.first < bin) {
            int64_t mid = v.first + (v.last - v.first) / 2;
            v.first = mid - bin / 2;
            v.last = v.first + bin;
        }
        if (!out.empty() && v.first <= out.back().last && v.first >= out.back().first) {
            out.back().last = v.last > out.back().last ? v.last : out.back().last;
            continue;
        }
        out.push_back(v);
    }
    return out;
}

void PutShades(PLOT_DATA* d, FILE* f, DATA_FILE which, const std::vector<SHADE>& spans)
{
    for (const SHADE& v : d->bin > 0 ? Visible(spans, d->bin) : spans)
        fprintf(f, "%lld %lld\n", (long long)v.first, (long long)v.last);
    d->any[which] = !spans.empty();
}

void PutSpans(PLOT_DATA* d, FILE* const f[], const SERIES& s)
{
    PutShades(d, f[IDLE], IDLE, d->idle);
    for (int64_t t : d->suspended)
        fprintf(f[SUSPENDED], "%lld\n", (long long)t);
    d->any[SUSPENDED] = !d->suspended.empty() && d->bin == 0;
    if (d->bin > 0)
        PutShades(d, f[SUSPENDED_SPANS], SUSPENDED_SPANS, d->suspended_spans);
    std::vector<SHADE> not_taken, silent;
    for (const SPAN& v : s.spans)
        (v.kind == SPAN_SILENT ? silent : not_taken).push_back(SHADE{v.first, v.last});
    PutShades(d, f[NOT_TAKEN_SPANS], NOT_TAKEN_SPANS, not_taken);
    PutShades(d, f[SILENT_SPANS], SILENT_SPANS, silent);
}

// All runs drawn against one pair of thresholds, or each against its own.
bool OnePair(const SERIES& s)
{
    for (int run = 1; run < s.runs; run++) {
        THRESHOLDS a = RunThresholds(s, 0);
        THRESHOLDS b = RunThresholds(s, run);
        if (a.in != b.in || a.out != b.out)
            return false;
    }
    return true;
}

// Each run's thresholds over its own span of radar time, from the start
// of its first report's window to its last report.
void PutThresholds(PLOT_DATA* d, FILE* f, const SERIES& s)
{
    if (OnePair(s))
        return;
    for (size_t i = 0; i < s.reports.size(); i++) {
        const REPORT& r = s.reports[i];
        bool first = i == 0 || s.reports[i - 1].run != r.run;
        bool last = i + 1 == s.reports.size() || s.reports[i + 1].run != r.run;
        if (!first && !last)
            continue;
        THRESHOLDS t = RunThresholds(s, r.run);
        if (first)
            fprintf(f, "%lld %.2f %.2f\n", (long long)WindowStart(s, i), t.in, t.out);
        if (last)
            fprintf(f, "%lld %.2f %.2f\n\n", (long long)r.t, t.in, t.out);
    }
    d->any[THRESHOLD_LINES] = true;
}

int WriteData(const SERIES& s, const std::string& dir, PLOT_DATA* d)
{
    FILE* f[DATA_FILES];
    bool opened = true;
    for (int k = 0; k < DATA_FILES; k++) {
        f[k] = fopen((dir + "/" + DATA_NAMES[k]).c_str(), "w");
        opened &= f[k] != nullptr;
    }
    bool fresh = true;
    size_t e = 0;
    bool idle_open = false;
    for (size_t i = 0; i < s.reports.size() && opened; i++) {
        const REPORT& r = s.reports[i];
        PlaceEvents(s, &e, i, &fresh, d, f[ATTN]);
        fresh = false;
        // A new stretch of radar time (a new run, a replay's next pass):
        // the lines break.
        bool same_stretch = i > 0 && s.reports[i - 1].stretch == r.stretch;
        if (d->bin > 0) {
            AddToBin(d, r);
        } else {
            if (i > 0 && !same_stretch) {
                fputs("\n", f[LEVELS]);
                fputs("\n", f[ATTN]);
            }
            PutReport(d, f, r);
            d->any_level |= r.agc && std::isfinite(r.level);
            d->any_ampq1 |= std::isfinite(r.amp_q[0]) && r.amp_q[0] > NO_HEIGHT;
            d->any_ampq2 |= r.channels == 2 && std::isfinite(r.amp_q[1]) && r.amp_q[1] > NO_HEIGHT;
        }
        PutSwitchMarks(d, f, s, r);
        // A suspension lasts over the idle reports after it.
        if (d->suspension_open && r.agc)
            d->suspension_open = false;
        else if (d->suspension_open && r.t > d->suspended_spans.back().last)
            d->suspended_spans.back().last = r.t;
        // Consecutive idle reports of a stretch make one shaded span.
        if (!r.agc && idle_open && same_stretch)
            d->idle.back().last = r.t;
        else if (!r.agc)
            d->idle.push_back(SHADE{WindowStart(s, i), r.t});
        idle_open = !r.agc;
    }
    if (opened) {
        PlaceEvents(s, &e, s.reports.size(), &fresh, d, f[ATTN]);
        PutSpans(d, f, s);
        PutThresholds(d, f[THRESHOLD_LINES], s);
        if (d->bin > 0) {
            PutBins(d, f[BINS]);
            PutStarts(d, f[STARTS]);
        }
    }
    int failed = 0;
    for (int k = 0; k < DATA_FILES; k++) {
        std::string name = dir + "/" + DATA_NAMES[k];
        if (f[k] == nullptr || ferror(f[k]) || fclose(f[k]) != 0) {
            fprintf(stderr, "attnplot: cannot write %s: %s\n", name.c_str(), strerror(errno));
            failed = -1;
        }
    }
    return failed;
}

// The time axis: dates as well when the reports span a midnight (UTC, as
// the axis) or more than a day; dates alone beyond two months.
const char* TimeFormat(int64_t tmin, int64_t tmax)
{
    bool one_day = UtcText(tmin, "%Y-%m-%d") == UtcText(tmax, "%Y-%m-%d");
    int64_t span = tmax - tmin;
    if (one_day)
        return span < 3600 ? "%H:%M:%S" : "%H:%M";
    if (span > 60 * 86400)
        return "%Y-%m-%d";
    return span < 3600 ? "%m-%d %H:%M:%S" : "%m-%d %H:%M";
}

// The right axis: the attenuation in the lower part of the picture, below
// the levels, with a tic at each attenuation that occurred (0 and 10 dB
// always). The idle spans and the suspensions are drawn over the whole
// height of this axis.
void WriteAttAxis(FILE* g, const PLOT_DATA& d, double* lo, double* hi)
{
    int amin = d.att_values.empty() ? 0 : *d.att_values.begin();
    int amax = d.att_values.empty() ? 10 : *d.att_values.rbegin();
    *lo = (amin < 0 ? amin : 0) - 1;
    double top = amax > 10 ? amax : 10;
    *hi = *lo + (top - *lo) * 2.5;
    fprintf(g, "set y2range [%.1f:%.1f]\n", *lo, *hi);
    if (!d.any_att) {
        fprintf(g, "unset y2tics\n");
        return;
    }
    std::set<int> tics = d.att_values;
    tics.insert(0);
    tics.insert(10);
    fprintf(g, "set y2label \"attenuation (dB)\"\n");
    if (tics.size() > ATT_TICS_MAX) {
        fprintf(g, "set y2tics\n");
        return;
    }
    fprintf(g, "set y2tics (");
    const char* sep = "";
    for (int a : tics) {
        fprintf(g, "%s\"%d\" %d", sep, a, a);
        sep = ", ";
    }
    fprintf(g, ")\nset my2tics 1\n");
}

// A text from outside (the zone's name, from TZ or --tz) inside a gnuplot
// string. gnuplot runs a command in backquotes even inside double quotes,
// expands @name outside quotes, reads backslash escapes in double quotes,
// and a quote or a line end would end the string or the command: only
// letters, digits and a few plain signs get through, every other byte is
// a '?'. An apostrophe is plain inside double quotes (and the picture's
// own words, "the system's zone", hold one).
std::string Quoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     strchr(" /_+-.:,()'", c) != nullptr;
        out += plain && c != '\0' ? c : '?';
    }
    return out;
}

// A shaded span over the whole height of the right axis.
void PlotShade(FILE* g, const char* file, double lo, double hi, const char* fill, const char* colour,
               const char* title)
{
    fprintf(g, "  '%s' using (($1+$2)/2):(%.1f):(($2-$1)/2):(%.1f) axes x1y2 with boxxyerror "
               "%s noborder fc rgb %s title \"%s\", \\\n",
            file, (lo + hi) / 2, (hi - lo) / 2, fill, colour, title);
}

void PlotShades(FILE* g, const PLOT_DATA& d, double lo, double hi)
{
    // Idle spans first, so that everything else is drawn over them: one
    // data file, however many spans (gnuplot keeps objects in a list that
    // each new one searches).
    if (d.any[IDLE])
        PlotShade(g, DATA_NAMES[IDLE], lo, hi, "fs solid 1.0", "\"#dcdcdc\"", "radar idle (no attenuator line)");
    if (d.any[SUSPENDED_SPANS])
        PlotShade(g, DATA_NAMES[SUSPENDED_SPANS], lo, hi, "fs transparent solid 0.5", "\"#c080e0\"",
                  "transmission suspended");
    if (d.any[SILENT_SPANS])
        PlotShade(g, DATA_NAMES[SILENT_SPANS], lo, hi, "fs transparent solid 0.5", "\"#f0c040\"",
                  "no frame from the server");
    if (d.any[NOT_TAKEN_SPANS])
        PlotShade(g, DATA_NAMES[NOT_TAKEN_SPANS], lo, hi, "fs transparent solid 0.45", "\"#ff6060\"",
                  "a switch that did not take");
}

// The threshold lines: one pair across the picture, or each run's own.
void PlotThresholds(FILE* g, const SERIES& s, const PLOT_DATA& d)
{
    if (!d.any[THRESHOLD_LINES]) {
        fprintf(g, "  %.2f with lines dt 2 lc rgb \"#c00000\" title \"switch in above %g dB (at att 0)\", \\\n",
                RunThresholds(s, 0).in, RunThresholds(s, 0).in);
        fprintf(g, "  %.2f with lines dt 2 lc rgb \"#0000c0\" title \"switch out below %g dB (at att 10)\"",
                RunThresholds(s, 0).out, RunThresholds(s, 0).out);
        return;
    }
    fprintf(g, "  '%s' using 1:2 with lines dt 2 lc rgb \"#c00000\" title \"switch in above each run's threshold "
               "(at att 0)\", \\\n",
            DATA_NAMES[THRESHOLD_LINES]);
    fprintf(g, "  '%s' using 1:3 with lines dt 2 lc rgb \"#0000c0\" title \"switch out below each run's threshold "
               "(at att 10)\"",
            DATA_NAMES[THRESHOLD_LINES]);
}

// A kind of point mark: its data file, gnuplot's point type, colour and
// title.
struct MARK {
    DATA_FILE file;
    int pt;
    const char* colour;
    const char* title;
};

// The two marks of a pair (in and out) that have data, at point size and
// line width size.
void PlotMarks(FILE* g, const PLOT_DATA& d, const MARK (&marks)[2], int size)
{
    for (const MARK& m : marks)
        if (d.any[m.file])
            fprintf(g, ", \\\n  '%s' using 1:2 with points pt %d ps %d lw %d lc rgb \"%s\" title \"%s\"",
                    DATA_NAMES[m.file], m.pt, size, size, m.colour, m.title);
}

// The marks of switches that did not take, drawn last: on top of the start
// marks at the same report, larger, so that they show.
void PlotNotTaken(FILE* g, const PLOT_DATA& d)
{
    const MARK marks[] = {
        {NOT_IN_FILE, 8, "#c00000", "switch-in did not take"},
        {NOT_OUT_FILE, 10, "#0000c0", "switch-out did not take"},
    };
    PlotMarks(g, d, marks, 3);
}

// Every report drawn: the picture of a short run.
void WriteReportPlot(FILE* g, const SERIES& s, const PLOT_DATA& d, double lo, double hi)
{
    fprintf(g, "plot \\\n");
    PlotShades(g, d, lo, hi);
    if (d.any_level)
        fprintf(g, "  '%s' using 1:2 with linespoints pt 7 ps 0.5 lw 2 lc rgb \"#0050c0\" "
                   "title \"level (maxAmp^2 + noise)\", \\\n", DATA_NAMES[LEVELS]);
    if (d.any_ampq1)
        fprintf(g, "  '%s' using 1:3 with lines lw 1 lc rgb \"#30a030\" title \"AmpQ channel 1\", \\\n",
                DATA_NAMES[LEVELS]);
    if (d.any_ampq2)
        fprintf(g, "  '%s' using 1:4 with lines lw 1 lc rgb \"#d08000\" title \"AmpQ channel 2\", \\\n",
                DATA_NAMES[LEVELS]);
    PlotThresholds(g, s, d);
    // fsteps: each report's attenuation held over its own window, from
    // the report before it; steps would draw it one report late.
    if (d.any[ATTN])
        fprintf(g, ", \\\n  '%s' using 1:2 axes x1y2 with fsteps lw 2 lc rgb \"#404040\" "
                   "title \"attenuation (right axis)\"", DATA_NAMES[ATTN]);
    const MARK marks[] = {
        {SWITCH_IN_FILE, 9, "#c00000", "started switch-in program"},
        {SWITCH_OUT_FILE, 11, "#0000c0", "started switch-out program"},
    };
    PlotMarks(g, d, marks, 2);
    if (d.any[SUSPENDED])
        fprintf(g, ", \\\n  '%s' using 1:(%.1f):(0):(%.1f) axes x1y2 with vectors nohead dt 2 lw 2 "
                   "lc rgb \"#a000a0\" title \"Transmission suspended\"",
                DATA_NAMES[SUSPENDED], lo, hi - lo);
    PlotNotTaken(g, d);
    fprintf(g, "\n");
}

// More reports than pixel columns: per bin the level's range as a band and
// its mean as a line, the echo quality's mean, the attenuation's mean; the
// switch starts counted per coarser bin in a panel below.
void WriteBinnedPlot(FILE* g, const SERIES& s, const PLOT_OPTIONS& o, const PLOT_DATA& d, double lo, double hi)
{
    fprintf(g, "set multiplot\n");
    fprintf(g, "set lmargin at screen %.2f\nset rmargin at screen %.2f\n", PLOT_LEFT, PLOT_RIGHT);
    fprintf(g, "set tmargin at screen 0.88\nset bmargin at screen 0.46\n");
    fprintf(g, "unset xlabel\nset key at screen 0.5,0.415 center top horizontal maxrows 4 width -3 samplen 2\n");
    fprintf(g, "plot \\\n");
    PlotShades(g, d, lo, hi);
    if (d.any_level) {
        fprintf(g, "  '%s' using 1:2:3 with filledcurves fs solid 1.0 fc rgb \"#a8c4f0\" "
                   "title \"level (maxAmp^2 + noise), range in each bin\", \\\n", DATA_NAMES[BINS]);
        fprintf(g, "  '%s' using 1:4 with lines lw 1.5 lc rgb \"#0050c0\" title \"level, mean of each bin\", \\\n",
                DATA_NAMES[BINS]);
    }
    if (d.any_ampq1)
        fprintf(g, "  '%s' using 1:5 with lines lw 1 lc rgb \"#30a030\" title \"AmpQ channel 1, mean\", \\\n",
                DATA_NAMES[BINS]);
    if (d.any_ampq2)
        fprintf(g, "  '%s' using 1:6 with lines lw 1 lc rgb \"#d08000\" title \"AmpQ channel 2, mean\", \\\n",
                DATA_NAMES[BINS]);
    PlotThresholds(g, s, d);
    if (d.any_att)
        fprintf(g, ", \\\n  '%s' using 1:7 axes x1y2 with lines lw 2 lc rgb \"#404040\" "
                   "title \"attenuation, mean of each bin (right axis)\"", DATA_NAMES[BINS]);
    fprintf(g, "\n");

    // The starts panel: in and out side by side in each count bin, on a
    // log scale, since a switch that does not take is started at every
    // report and would dwarf the others.
    std::string per = DurationText(d.start_bin);
    fprintf(g, "unset title\nset tmargin at screen 0.24\nset bmargin at screen 0.09\n");
    fprintf(g, "unset y2tics\nunset y2label\nunset key\nset logscale y\nset yrange [0.3:*]\nset ytics autofreq\n"
               "unset mytics\n");
    fprintf(g, "set ylabel \"starts per %s\"\n", per.c_str());
    fprintf(g, "set xlabel \"radar time (UTC), report dates read in %s; switch-in starts red, switch-out blue\"\n",
            Quoted(o.zone).c_str());
    if (d.any[STARTS])
        fprintf(g, "plot '%s' using ($1+%lld):2:(%lld) with boxes fs solid 1.0 noborder lc rgb \"#c00000\", \\\n"
                   "  '%s' using ($1+%lld):3:(%lld) with boxes fs solid 1.0 noborder lc rgb \"#0000c0\"\n",
                DATA_NAMES[STARTS], (long long)(d.start_bin / 4), (long long)(d.start_bin / 2), DATA_NAMES[STARTS],
                (long long)(d.start_bin * 3 / 4), (long long)(d.start_bin / 2));
    else
        fprintf(g, "set yrange [0.3:10]\nplot 1/0 notitle\n");
    fprintf(g, "unset multiplot\n");
}

void WriteScript(FILE* g, const SERIES& s, const PLOT_OPTIONS& o, const PLOT_DATA& d)
{
    // Plain text everywhere: "maxAmp^2" is no exponent.
    if (o.format == FORMAT_SVG)
        fprintf(g, "set terminal svg size %d,%d noenhanced font \"Sans,10\" background rgb \"white\"\n", o.width,
                o.height);
    else
        fprintf(g, "set terminal pngcairo size %d,%d noenhanced font \"Sans,10\"\n", o.width, o.height);
    // The title holds only digits, dashes, colons and words of ours.
    std::string passes;
    if (s.stretches > s.runs)
        passes = ", " + std::to_string(s.stretches) + " passes";
    std::string bins;
    if (d.bin > 0)
        bins = "\\neach bin " + DurationText(d.bin) + " of radar time (a pixel column or more); switch starts counted per " +
               DurationText(d.start_bin);
    fprintf(g, "set title \"attnwatch level course %s, %zu reports%s%s\"\n", SpanText(d.tmin, d.tmax).c_str(),
            s.reports.size(), passes.c_str(), bins.c_str());
    int64_t span = d.tmax - d.tmin;
    double pad = span > 50 ? (double)span * 0.02 : 1.0;
    fprintf(g, "set xrange [%.1f:%.1f]\n", (double)d.tmin - pad, (double)d.tmax + pad);
    fprintf(g, "set format x \"%s\" timedate\n", TimeFormat(d.tmin, d.tmax));
    fprintf(g, "set xlabel \"radar time (UTC), report dates read in %s\"\n", Quoted(o.zone).c_str());
    fprintf(g, "set ylabel \"level, AmpQ (dB)\"\n");
    fprintf(g, "set ytics nomirror\nset grid\nset key outside bottom center horizontal maxrows 4\n");
    double lo, hi;
    WriteAttAxis(g, d, &lo, &hi);
    if (d.bin > 0)
        WriteBinnedPlot(g, s, o, d, lo, hi);
    else
        WriteReportPlot(g, s, d, lo, hi);
}

// A stop request (Ctrl-C, a service manager's or cron's SIGTERM) while
// gnuplot runs: gnuplot is in a process group of its own, which the
// terminal's signals do not reach, so attnplot ends it, removes its folder
// and then ends by the same signal.
volatile sig_atomic_t stop_signal = 0;

void OnStop(int sig)
{
    stop_signal = sig;
}

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void CatchStops(struct sigaction* saved)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]; i++)
        sigaction(STOP_SIGNALS[i], &sa, &saved[i]);
}

void RestoreStops(const struct sigaction* saved)
{
    for (size_t i = 0; i < sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]; i++)
        sigaction(STOP_SIGNALS[i], &saved[i], nullptr);
}

// Waits for gnuplot until the deadline (MonotonicMs) or a stop request;
// true when it ended, *status then says how. A gnuplot that the system
// reaped itself (attnplot started with SIGCHLD ignored) left no status: it
// counts as a clean exit.
bool EndedBy(pid_t pid, int64_t deadline_ms, int* status)
{
    bool ended = WaitChild(pid, deadline_ms, POLLS, &stop_signal, status);
    if (ended && *status == CHILD_STATUS_UNKNOWN)
        *status = 0;
    return ended;
}

// gnuplot in dir on the script, its standard output into the picture file
// and its input from /dev/null; no shell; in a process group of its own,
// which is killed when it runs past its time limit. Its messages go to our
// standard error. 0 when it ran and exited with 0.
int RunGnuplot(const PLOT_OPTIONS& o, const std::string& dir)
{
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string picture = dir + "/" + PICTURE;
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, picture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::string program = o.gnuplot;
    std::string script = SCRIPT;
    char* argv[] = {&program[0], &script[0], nullptr};
    pid_t pid;
    struct sigaction saved[sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]];
    CatchStops(saved);
    int err = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        RestoreStops(saved);
        fprintf(stderr, "attnplot: cannot start %s: %s (Debian package gnuplot-nox)\n", program.c_str(),
                strerror(err));
        return -1;
    }
    int status;
    bool ended = EndedBy(pid, MonotonicMs() + (int64_t)o.timeout_s * 1000, &status);
    if (!ended) {
        // gnuplot keeps nothing worth a gentler end: its folder goes anyway.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    RestoreStops(saved);
    if (stop_signal != 0)
        return -1;
    if (!ended) {
        fprintf(stderr, "attnplot: %s did not finish within %d s and was killed\n", program.c_str(), o.timeout_s);
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFEXITED(status))
        fprintf(stderr, "attnplot: %s failed with exit status %d\n", program.c_str(), WEXITSTATUS(status));
    else
        fprintf(stderr, "attnplot: %s ended by signal %d\n", program.c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

int CopyData(int in, int out)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (WriteFully(out, buf, (size_t)n) != 0)
            return -1;
    }
}

// The folder of a path, for the new file beside it.
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What the output path holds now: nothing, or a regular file whose
// permissions the new picture keeps. A symbolic link there is refused:
// whoever planted it would have us write where it points (into the
// victim's file, or over a link in /tmp). 0, or -1 with a message.
int CheckOutput(const std::string& output, mode_t* mode)
{
    struct stat st;
    if (lstat(output.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            fprintf(stderr, "attnplot: cannot write %s: %s\n", output.c_str(), strerror(errno));
            return -1;
        }
        mode_t mask = umask(0);
        umask(mask);
        *mode = 0666 & ~mask;
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        fprintf(stderr, "attnplot: will not write %s: it is a symbolic link\n", output.c_str());
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "attnplot: will not write %s: it is not a regular file\n", output.c_str());
        return -1;
    }
    *mode = st.st_mode & 0777;
    return 0;
}

// The picture into a new file in the output's folder (mkstemp: O_EXCL, so
// no link is followed, mode 0600 while it is written), flushed to the disk,
// then renamed over the output, which rename replaces without following a
// link. A failure on the way (a full disk) removes the new file and leaves
// the old picture whole. 0, or -1 with errno.
int ReplaceOutput(const std::string& picture, const std::string& output, mode_t mode)
{
    int in = open(picture.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    REPLACEMENT r = {FolderOf(output) + "/.attnplot.XXXXXX", true, mode, true, -1};
    if (BeginReplacement(&r) != 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    int rc = CopyData(in, r.fd);
    int saved = errno;
    close(in);
    errno = saved;
    if (rc != 0) {
        AbandonReplacement(&r);
        return -1;
    }
    return CommitReplacement(&r, output.c_str());
}

// gnuplot may exit with 0 and draw nothing (a terminal it lacks, a script
// it could not read): no picture.
bool PictureDrawn(const std::string& picture)
{
    struct stat st;
    return stat(picture.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void RemoveFolder(const std::string& dir)
{
    for (const char* name : DATA_NAMES)
        unlink((dir + "/" + name).c_str());
    unlink((dir + "/" + SCRIPT).c_str());
    unlink((dir + "/" + PICTURE).c_str());
    rmdir(dir.c_str());
}

} // namespace

int WritePlotFiles(const SERIES& s, const PLOT_OPTIONS& o, const std::string& dir)
{
    PLOT_DATA d = PLOT_DATA();
    Extent(s, &d);
    ChooseBins(s, o, &d);
    if (WriteData(s, dir, &d) != 0)
        return -1;
    std::string name = dir + "/" + SCRIPT;
    FILE* g = fopen(name.c_str(), "w");
    if (g == nullptr) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    WriteScript(g, s, o, d);
    if (ferror(g) || fclose(g) != 0) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int DrawPicture(const SERIES& s, const PLOT_OPTIONS& o, const std::string& output)
{
    // Before gnuplot runs: a refused output costs no drawing.
    mode_t mode;
    if (CheckOutput(output, &mode) != 0)
        return -1;
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/attnplot.XXXXXX";
    // mkdtemp makes the folder with mode 0700: ours alone.
    if (mkdtemp(&dir[0]) == nullptr) {
        fprintf(stderr, "attnplot: cannot make a temporary folder %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    int rc = WritePlotFiles(s, o, dir);
    if (rc == 0)
        rc = RunGnuplot(o, dir);
    std::string picture = dir + "/" + PICTURE;
    if (rc == 0 && !PictureDrawn(picture)) {
        fprintf(stderr, "attnplot: %s drew nothing: its picture is empty\n", o.gnuplot.c_str());
        rc = -1;
    }
    if (rc == 0 && ReplaceOutput(picture, output, mode) != 0) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", output.c_str(), strerror(errno));
        rc = -1;
    }
    RemoveFolder(dir);
    if (stop_signal != 0) {
        signal(stop_signal, SIG_DFL);
        raise(stop_signal);
    }
    return rc;
}
