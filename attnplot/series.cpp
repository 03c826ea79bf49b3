// Reading attnwatch's output into series (see series.h).
#include "series.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

// A number as attnwatch prints it with a fixed count of decimals: "-12.34",
// or the C library's "nan", "-nan", "inf", "-inf". hundredths holds the
// value exactly when exact is set (two decimals and not too many digits).
struct NUMBER {
    double v;
    int64_t hundredths;
    bool exact;
};

bool ScanFixed(const char** pp, int decimals, NUMBER* n)
{
    const char* p = *pp;
    bool neg = *p == '-';
    if (neg)
        p++;
    if (strncmp(p, "nan", 3) == 0 || strncmp(p, "inf", 3) == 0) {
        n->v = p[0] == 'n' ? NAN : (neg ? -INFINITY : INFINITY);
        n->exact = false;
        n->hundredths = 0;
        *pp = p + 3;
        return true;
    }
    const char* digits = p;
    int64_t whole = 0;
    int count = 0;
    while (*p >= '0' && *p <= '9') {
        if (count < 15)
            whole = whole * 10 + (*p - '0');
        count++;
        p++;
    }
    if (count == 0 || *p != '.')
        return false;
    p++;
    int64_t frac = 0;
    for (int i = 0; i < decimals; i++, p++) {
        if (*p < '0' || *p > '9')
            return false;
        frac = frac * 10 + (*p - '0');
    }
    if (*p >= '0' && *p <= '9')
        return false;
    char* end;
    n->v = strtod(neg ? digits - 1 : digits, &end);
    n->exact = count <= 15 && decimals == 2;
    n->hundredths = n->exact ? (neg ? -(whole * 100 + frac) : whole * 100 + frac) : 0;
    *pp = p;
    return true;
}

// A dB figure attnwatch can have printed (see DB_PLAUSIBLE).
bool PlausibleDb(double v)
{
    return std::isfinite(v) && v >= -DB_PLAUSIBLE && v <= DB_PLAUSIBLE;
}

bool PlausibleAtt(int att)
{
    return att >= -ATT_PLAUSIBLE && att <= ATT_PLAUSIBLE;
}

// What a line of a known form gave: its figures, a figure beyond what
// attnwatch prints, or a line not of its form.
enum SCAN { SCAN_OK, SCAN_RANGE, SCAN_UNREADABLE };

bool ScanInt(const char** pp, int* v)
{
    const char* p = *pp;
    bool neg = *p == '-';
    if (neg)
        p++;
    long long x = 0;
    int count = 0;
    while (*p >= '0' && *p <= '9') {
        x = x * 10 + (*p - '0');
        if (++count > 10)
            return false;
        p++;
    }
    if (count == 0)
        return false;
    x = neg ? -x : x;
    if (x < INT32_MIN || x > INT32_MAX)
        return false;
    *v = (int)x;
    *pp = p;
    return true;
}

bool ScanHex8(const char** pp, uint32_t* v)
{
    const char* p = *pp;
    uint32_t x = 0;
    for (int i = 0; i < 8; i++, p++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        x = x << 4 | (uint32_t)d;
    }
    *v = x;
    *pp = p;
    return true;
}

bool Literal(const char** pp, const char* text)
{
    size_t n = strlen(text);
    if (strncmp(*pp, text, n) != 0)
        return false;
    *pp += n;
    return true;
}

bool StartsWith(const std::string& line, const char* text)
{
    return line.compare(0, strlen(text), text) == 0;
}

int IndexOf(const char* names, const char* p)
{
    for (int i = 0; names[3 * i] != '\0'; i++)
        if (strncmp(names + 3 * i, p, 3) == 0)
            return i;
    return -1;
}

// The ctime text of the report's radar time: "Thu Dec 17 14:05:10 2026",
// local time of the zone attnwatch ran in, which must be ours (TZ).
// 1: a time line, its fields in *tmv and its weekday in *wday; 0: not one.
int ScanTimeLine(const std::string& line, struct tm* tmv, int* wday)
{
    const char* p = line.c_str();
    if (line.size() < 24)
        return 0;
    *wday = IndexOf("SunMonTueWedThuFriSat", p);
    int mon = IndexOf("JanFebMarAprMayJunJulAugSepOctNovDec", p + 4);
    if (*wday < 0 || p[3] != ' ' || mon < 0 || p[7] != ' ')
        return 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!(p[8] == ' ' || digit(p[8])) || !digit(p[9]) || p[10] != ' ' || !digit(p[11]) || !digit(p[12]) ||
        p[13] != ':' || !digit(p[14]) || !digit(p[15]) || p[16] != ':' || !digit(p[17]) || !digit(p[18]) ||
        p[19] != ' ')
        return 0;
    const char* y = p + 20;
    int year = 0;
    int n = 0;
    for (; digit(y[n]); n++) {
        if (n >= 6)
            return 0;
        year = year * 10 + (y[n] - '0');
    }
    if (n < 4 || y[n] != '\0')
        return 0;
    memset(tmv, 0, sizeof *tmv);
    tmv->tm_mday = (p[8] == ' ' ? 0 : (p[8] - '0') * 10) + (p[9] - '0');
    tmv->tm_hour = (p[11] - '0') * 10 + (p[12] - '0');
    tmv->tm_min = (p[14] - '0') * 10 + (p[15] - '0');
    tmv->tm_sec = (p[17] - '0') * 10 + (p[18] - '0');
    tmv->tm_mon = mon;
    tmv->tm_year = year - 1900;
    return 1;
}

// The instants a local minute of our zone can be: none (a date that does
// not exist), one, or two in the hour repeated when summer time ends
// (earlier first). mktime is dear (a year of reports would spend most of
// its time there): the latest minute is kept, and for an hour whose first
// and last minute have the same offsets, the whole hour.
struct LOCAL_MINUTE {
    int year, mon, mday, hour, min;
    bool whole_hour; // t holds hh:00:00, good for every minute of the hour
    int wday;
    int count;
    int64_t t[2];   // Unix seconds of hh:mm:00
    long offset[2]; // its offset from UTC, seconds
};

bool SameMinute(const LOCAL_MINUTE& m, const struct tm& tmv)
{
    return m.count >= 0 && m.year == tmv.tm_year && m.mon == tmv.tm_mon && m.mday == tmv.tm_mday &&
           m.hour == tmv.tm_hour && (m.whole_hour || m.min == tmv.tm_min);
}

// mktime moves impossible fields on (Feb 30 to Mar 2) and reads a minute
// under the summer-time flag it was not in as an hour off: only an
// instant whose fields come back unchanged is one this minute can be.
void FindMinute(const struct tm& fields, LOCAL_MINUTE* m)
{
    m->whole_hour = false;
    m->year = fields.tm_year;
    m->mon = fields.tm_mon;
    m->mday = fields.tm_mday;
    m->hour = fields.tm_hour;
    m->min = fields.tm_min;
    m->count = 0;
    m->wday = -1;
    for (int isdst = 1; isdst >= 0; isdst--) {
        struct tm tmv = fields;
        tmv.tm_sec = 0;
        tmv.tm_isdst = isdst;
        errno = 0;
        time_t v = mktime(&tmv);
        if (v == (time_t)-1 && errno != 0)
            continue;
        if (tmv.tm_year != fields.tm_year || tmv.tm_mon != fields.tm_mon || tmv.tm_mday != fields.tm_mday ||
            tmv.tm_hour != fields.tm_hour || tmv.tm_min != fields.tm_min)
            continue;
        if (m->count == 1 && m->t[0] == (int64_t)v)
            continue;
        m->t[m->count] = (int64_t)v;
        m->offset[m->count] = tmv.tm_gmtoff;
        m->wday = tmv.tm_wday;
        m->count++;
    }
    if (m->count == 2 && m->t[1] < m->t[0]) {
        std::swap(m->t[0], m->t[1]);
        std::swap(m->offset[0], m->offset[1]);
    }
    if (m->count > 0)
        return;
    // The hour skipped when summer time begins: mktime moves it on by the
    // hour, as a clock set forward would read.
    struct tm tmv = fields;
    tmv.tm_sec = 0;
    tmv.tm_isdst = -1;
    errno = 0;
    time_t v = mktime(&tmv);
    if ((v == (time_t)-1 && errno != 0) || tmv.tm_mday != fields.tm_mday || tmv.tm_mon != fields.tm_mon ||
        tmv.tm_year != fields.tm_year || tmv.tm_min != fields.tm_min)
        return;
    m->t[0] = (int64_t)v;
    m->offset[0] = tmv.tm_gmtoff;
    m->wday = tmv.tm_wday;
    m->count = 1;
}

// The minute of fields, or its whole hour where no change of offset falls
// within it.
void FindLocalTime(const struct tm& fields, LOCAL_MINUTE* m)
{
    struct tm first = fields;
    first.tm_min = 0;
    struct tm last = fields;
    last.tm_min = 59;
    LOCAL_MINUTE end;
    FindMinute(first, m);
    FindMinute(last, &end);
    bool same = m->count > 0 && end.count == m->count;
    for (int k = 0; same && k < m->count; k++)
        same = end.offset[k] == m->offset[k] && end.t[k] == m->t[k] + 59 * 60;
    if (same) {
        m->whole_hour = true;
        return;
    }
    FindMinute(fields, m);
}

// "NPw1:%0.1f NPw2:%0.1f CPw1:%0.1f CPw2:%0.1f GRS:%8.8X", then per channel
// " AmpQ<ch>:<q>@<h>" with " BeatFac:<f>" behind channel 1. The noise and
// channel powers and the beat factor are read for the line's form only:
// the picture draws none of them, and attnwatch prints nan there when the
// server's noise power is not a number.
SCAN ScanValues(const std::string& line, REPORT* r)
{
    const char* p = line.c_str();
    NUMBER n;
    uint32_t grs;
    int h;
    if (!Literal(&p, "NPw1:") || !ScanFixed(&p, 1, &n) || !Literal(&p, " NPw2:") || !ScanFixed(&p, 1, &n) ||
        !Literal(&p, " CPw1:") || !ScanFixed(&p, 1, &n) || !Literal(&p, " CPw2:") || !ScanFixed(&p, 1, &n) ||
        !Literal(&p, " GRS:") || !ScanHex8(&p, &grs))
        return SCAN_UNREADABLE;
    NUMBER q[2];
    if (!Literal(&p, " AmpQ1:") || !ScanFixed(&p, 2, &q[0]) || !Literal(&p, "@") || !ScanInt(&p, &h) ||
        !Literal(&p, " BeatFac:") || !ScanFixed(&p, 2, &n))
        return SCAN_UNREADABLE;
    r->channels = 1;
    if (*p != '\0') {
        if (!Literal(&p, " AmpQ2:") || !ScanFixed(&p, 2, &q[1]) || !Literal(&p, "@") || !ScanInt(&p, &h) ||
            *p != '\0')
            return SCAN_UNREADABLE;
        r->channels = 2;
    }
    for (int ch = 0; ch < r->channels; ch++) {
        if (!PlausibleDb(q[ch].v))
            return SCAN_RANGE;
        r->amp_q[ch] = q[ch].v;
    }
    return SCAN_OK;
}

// At attenuation 0 a level above 83 dB starts the switch-in program, at 10
// a level below 68 dB the switch-out program (as attnwatch decides). The
// level is the sum of the two printed terms, added exactly in hundredths;
// a term too large for that is far from both thresholds, and a NaN level
// starts nothing, as in attnwatch.
// The default thresholds in hundredths of a dB, for the exact comparison.
constexpr int64_t LEVEL_IN_DEFAULT_C = (int64_t)(LEVEL_IN_DEFAULT_DB * 100.0);
constexpr int64_t LEVEL_OUT_DEFAULT_C = (int64_t)(LEVEL_OUT_DEFAULT_DB * 100.0);

int SwitchDecision(int att, const NUMBER& amp, const NUMBER& noise)
{
    bool exact = amp.exact && noise.exact;
    int64_t c = amp.hundredths + noise.hundredths;
    double level = amp.v + noise.v;
    if (att == 0 && (exact ? c > LEVEL_IN_DEFAULT_C : level > LEVEL_IN_DEFAULT_DB))
        return SWITCH_IN;
    if (att == 10 && (exact ? c < LEVEL_OUT_DEFAULT_C : level < LEVEL_OUT_DEFAULT_DB))
        return SWITCH_OUT;
    return SWITCH_NONE;
}

// "agc( maxAmp^2=<q> + <noise>, att=<a>)"; *inferred: the program that
// attnwatch's rule starts on these numbers.
SCAN ScanAgc(const std::string& line, REPORT* r, int* inferred)
{
    const char* p = line.c_str();
    NUMBER amp;
    NUMBER noise;
    int att;
    if (!Literal(&p, "agc( maxAmp^2=") || !ScanFixed(&p, 2, &amp) || !Literal(&p, " + ") ||
        !ScanFixed(&p, 2, &noise) || !Literal(&p, ", att=") || !ScanInt(&p, &att) || !Literal(&p, ")") ||
        *p != '\0')
        return SCAN_UNREADABLE;
    if (!PlausibleDb(amp.v) || !PlausibleDb(noise.v) || !PlausibleAtt(att))
        return SCAN_RANGE;
    r->agc = true;
    r->max_amp2 = (float)amp.v;
    r->level = amp.v + noise.v;
    r->att = att;
    r->att_known = true;
    *inferred = SwitchDecision(att, amp, noise);
    return SCAN_OK;
}

enum STATE { OUTSIDE, AFTER_TIME, AFTER_VALUES, AFTER_DAMAGED };

// Where a run stands with the server's answer, which attnwatch echoes on
// standard error (an empty line, then the answer's text) between its two
// lines "Connected to Radarserver". The text is the server's: whatever it
// looks like, it is no line of attnwatch's.
enum ANSWER { ANSWER_BEFORE, ANSWER_NEXT, ANSWER_PAST };

// The episode of a switch: from the report whose program began it, while
// the attenuation stays what it was (the client's switch watch).
struct EPISODE {
    bool open;
    int dir;
    int att;
    int64_t first;  // radar time of its first report
    long span;      // its shaded span once attnwatch said it did not take,
                    // else -1
};

} // namespace

struct PARSER {
    SERIES* out;
    STATE state;
    long line;       // number of the current line
    REPORT pending;  // the report being read
    int run;         // banners seen, less one
    bool att_known;  // an Attn: line has been read
    int att;         // the latest Attn:
    bool grant_lacking; // the latest parameter block said the attenuator
                        // is not switched on this grant
    ANSWER answer;
    EPISODE episode;
    long silent;     // the open silent span, else -1
    bool have_offset; // the current line came with the journal's UTC
    long offset;      // offset, seconds
    LOCAL_MINUTE minute; // the latest local minute read
    // Per report: the program attnwatch's rule starts on its printed
    // numbers, for runs that print no start lines.
    std::vector<int8_t> inferred;
    // Per run: it printed a start line or its end line, so its start
    // lines are the switches.
    std::vector<bool> facts;
};

namespace {

void Damaged(PARSER* p, long line, const std::string& what)
{
    p->out->damaged.push_back(DAMAGED{line, what});
}

// A line of a known kind that gave no figures, or figures beyond what
// attnwatch prints.
void DamagedScan(PARSER* p, SCAN rc, const char* kind)
{
    Damaged(p, p->line, rc == SCAN_RANGE ? std::string(kind) + " line with a value out of range"
                                         : "unreadable " + std::string(kind) + " line");
}

void Event(PARSER* p, EVENT_KIND kind, int attn)
{
    p->out->events.push_back(EVENT{kind, p->line, attn, p->out->reports.size()});
}

int CurrentRun(const PARSER* p)
{
    return p->run < 0 ? 0 : p->run;
}

THRESHOLDS* CurrentThresholds(PARSER* p)
{
    std::vector<THRESHOLDS>& t = p->out->thresholds;
    size_t run = (size_t)CurrentRun(p);
    if (t.size() <= run)
        t.resize(run + 1);
    return &t[run];
}

// The latest report of the current run; nullptr when there is none.
const REPORT* RunsLatest(const PARSER* p)
{
    const std::deque<REPORT>& reports = p->out->reports;
    if (reports.empty() || reports.back().run != CurrentRun(p))
        return nullptr;
    return &reports.back();
}

// Which instant of the hour repeated at the end of summer time a date line
// means: the one of the journal's offset where the line has one, else the
// first that keeps radar time going on from the run's latest report, so
// that the repeated hour is no pass of a replay.
int RepeatedHour(const PARSER* p, const LOCAL_MINUTE& m, int sec)
{
    if (p->have_offset)
        for (int k = 0; k < 2; k++)
            if (m.offset[k] == p->offset)
                return k;
    const REPORT* last = RunsLatest(p);
    if (last != nullptr)
        for (int k = 0; k < 2; k++)
            if (m.t[k] + sec >= last->t)
                return k;
    return 0;
}

// The radar time of a date line's fields; false for a date that cannot be
// (Feb 30, 14:05:75, or a weekday that does not fit it).
bool RadarTime(PARSER* p, const struct tm& fields, int wday, int64_t* t)
{
    if (fields.tm_sec > 59)
        return false;
    if (!SameMinute(p->minute, fields))
        FindLocalTime(fields, &p->minute);
    const LOCAL_MINUTE& m = p->minute;
    if (m.count == 0 || m.wday != wday)
        return false;
    int sec = (m.whole_hour ? fields.tm_min * 60 : 0) + fields.tm_sec;
    int k = m.count == 2 ? RepeatedHour(p, m, sec) : 0;
    *t = m.t[k] + sec;
    return true;
}

void CloseEpisode(PARSER* p)
{
    p->episode.open = false;
    p->episode.span = -1;
}

// A report of the run while an episode is open: the attenuation it shows
// ends the episode when it changed, else a shaded span grows to it.
void FollowEpisode(PARSER* p, const REPORT& r)
{
    EPISODE& e = p->episode;
    if (!e.open)
        return;
    if (r.att_known && r.att != e.att) {
        CloseEpisode(p);
        return;
    }
    if (e.span >= 0)
        p->out->spans[(size_t)e.span].last = r.t;
}

// The first report after a silence ends its span.
void FollowSilence(PARSER* p, const REPORT& r)
{
    if (p->silent < 0)
        return;
    SPAN& span = p->out->spans[(size_t)p->silent];
    span.last = r.t > span.first ? r.t : span.first;
    p->silent = -1;
}

// A report is complete. It begins a new stretch at a new run and where
// radar time went back (the next pass of a replay).
void Keep(PARSER* p, int inferred)
{
    REPORT& r = p->pending;
    std::deque<REPORT>& reports = p->out->reports;
    r.stretch = 0;
    if (!reports.empty()) {
        const REPORT& last = reports.back();
        bool same = last.run == r.run && r.t >= last.t;
        r.stretch = same ? last.stretch : last.stretch + 1;
    }
    FollowEpisode(p, r);
    FollowSilence(p, r);
    reports.push_back(r);
    p->inferred.push_back((int8_t)(p->grant_lacking ? SWITCH_NONE : inferred));
}

// A report without an attenuator line: the radar did not transmit, and the
// attenuation is that of the latest parameter block.
void FinishIdle(PARSER* p)
{
    REPORT& r = p->pending;
    r.agc = false;
    r.att_known = p->att_known;
    r.att = p->att;
    Keep(p, SWITCH_NONE);
}

void NoteFacts(PARSER* p)
{
    size_t run = (size_t)CurrentRun(p);
    if (p->facts.size() <= run)
        p->facts.resize(run + 1, false);
    p->facts[run] = true;
}

// The latest report of the current run, with an attenuator line when
// transmitting is set; -1 when there is none.
long LatestReport(const PARSER* p, bool transmitting)
{
    const std::deque<REPORT>& reports = p->out->reports;
    for (size_t i = reports.size(); i-- > 0;) {
        if (reports[i].run != CurrentRun(p))
            return -1;
        if (reports[i].agc || !transmitting)
            return (long)i;
    }
    return -1;
}

// "in program " or "out program "; "in" and "out" also as the end of the
// warning's "switch-".
bool ScanDirection(const char** pp, int* direction)
{
    if (Literal(pp, "in"))
        *direction = SWITCH_IN;
    else if (Literal(pp, "out"))
        *direction = SWITCH_OUT;
    else
        return false;
    return true;
}

// "attnwatch: starting switch-<in|out> program <path>: level <L> dB
// <above|below> <T> dB at attenuation <a> dB", printed before attnwatch
// started the program for the report it had just printed. The path may
// hold anything, ": level " included: the figures are read from the end.
SCAN ScanStartLine(const std::string& line, int* direction, NUMBER* level, NUMBER* threshold)
{
    const char* p = line.c_str() + strlen(OPLINE_TAG OPLINE_SWITCH_START);
    if (!ScanDirection(&p, direction) || !Literal(&p, OPLINE_PROGRAM))
        return SCAN_UNREADABLE;
    size_t at = line.rfind(OPLINE_LEVEL);
    if (at == std::string::npos || at < (size_t)(p - line.c_str()))
        return SCAN_UNREADABLE;
    p = line.c_str() + at + strlen(OPLINE_LEVEL);
    int att;
    if (!ScanFixed(&p, 2, level) || !Literal(&p, *direction == SWITCH_IN ? " dB above " : " dB below ") ||
        !ScanFixed(&p, 2, threshold) || !Literal(&p, OPLINE_AT_ATTENUATION) || !ScanInt(&p, &att) ||
        !Literal(&p, " dB") || *p != '\0')
        return SCAN_UNREADABLE;
    if (!PlausibleDb(level->v) || !PlausibleDb(threshold->v) || !PlausibleAtt(att))
        return SCAN_RANGE;
    return SCAN_OK;
}

// "<a> dB after the switch-<in|out> program ran <n> times", the common part
// of the warnings that a switch did not take.
SCAN ScanNotTaken(const char* p, int* direction, int* att)
{
    int n;
    if (!ScanInt(&p, att) || !Literal(&p, OPLINE_AFTER_SWITCH) || !ScanDirection(&p, direction) ||
        !Literal(&p, OPLINE_PROGRAM_RAN) || !ScanInt(&p, &n) || !Literal(&p, OPLINE_TIMES))
        return SCAN_UNREADABLE;
    if (*p != '\0' && strcmp(p, OPLINE_CHECK_WIRING) != 0)
        return SCAN_UNREADABLE;
    return PlausibleAtt(*att) && n >= 0 ? SCAN_OK : SCAN_RANGE;
}

// The episode attnwatch says did not take gets its shaded span, from the
// report whose program began it (the latest report when the output holds
// no start of it) to the latest report.
void ShadeEpisode(PARSER* p, int direction, int att, const REPORT& latest)
{
    EPISODE& e = p->episode;
    if (!e.open || e.dir != direction || e.att != att)
        e = EPISODE{true, direction, att, latest.t, -1};
    if (e.span >= 0)
        return;
    e.span = (long)p->out->spans.size();
    p->out->spans.push_back(SPAN{direction == SWITCH_IN ? SPAN_NOT_TAKEN_IN : SPAN_NOT_TAKEN_OUT, e.first, latest.t});
}

// "attnwatch: attenuator still ..." and "attnwatch: run ended with the
// attenuator still ...": the switch that the latest report's program was
// to make has not taken.
void NotTaken(PARSER* p, const char* rest)
{
    int direction;
    int att;
    SCAN rc = ScanNotTaken(rest, &direction, &att);
    if (rc != SCAN_OK) {
        DamagedScan(p, rc, "switch warning");
        return;
    }
    long i = LatestReport(p, false);
    if (i < 0)
        return;
    REPORT& r = p->out->reports[(size_t)i];
    r.not_taken = (int8_t)direction;
    ShadeEpisode(p, direction, att, r);
}

// "attnwatch: starting switch-...": the latest report with an attenuator
// line started that program; a program of another direction or at another
// attenuation than the open episode's begins an episode of its own.
void Started(PARSER* p, const std::string& line)
{
    int direction;
    NUMBER level;
    NUMBER threshold;
    SCAN rc = ScanStartLine(line, &direction, &level, &threshold);
    if (rc != SCAN_OK) {
        DamagedScan(p, rc, "switch start");
        return;
    }
    THRESHOLDS* run = CurrentThresholds(p);
    if (direction == SWITCH_IN)
        p->out->level_in = run->in = threshold.v;
    else
        p->out->level_out = run->out = threshold.v;
    long i = LatestReport(p, true);
    if (i < 0)
        return;
    REPORT& r = p->out->reports[(size_t)i];
    r.switched = (int8_t)direction;
    r.switch_level = (float)level.v;
    EPISODE& e = p->episode;
    if (!e.open || e.dir != direction || e.att != r.att)
        e = EPISODE{true, direction, r.att, r.t, -1};
}

// "attnwatch: no frame from the server for <T> s; the connection is still
// open": a silence began after the run's latest report; until a report
// comes again its span is the T seconds known silent. "attnwatch: frames
// again after <S> s without" makes them S.
void Silence(PARSER* p, const char* rest, bool again)
{
    int seconds;
    bool form = ScanInt(&rest, &seconds) &&
                Literal(&rest, again ? OPLINE_WITHOUT : OPLINE_SILENCE_OPEN) && *rest == '\0';
    if (!form || seconds < 0) {
        DamagedScan(p, form ? SCAN_RANGE : SCAN_UNREADABLE, "silence");
        return;
    }
    const REPORT* last = RunsLatest(p);
    if (last == nullptr)
        return;
    if (p->silent < 0 && !again) {
        p->silent = (long)p->out->spans.size();
        p->out->spans.push_back(SPAN{SPAN_SILENT, last->t, last->t + seconds});
    } else if (p->silent >= 0) {
        SPAN& span = p->out->spans[(size_t)p->silent];
        span.last = span.first + seconds > span.last ? span.first + seconds : span.last;
    }
}

// attnwatch's own lines on standard error: its attenuator programs, the
// server's silences and the end of its run. Either of its start and end
// lines tells that the run prints its switches.
void AttnwatchLine(PARSER* p, const std::string& line)
{
    const char* const still = OPLINE_TAG OPLINE_ATT_STILL;
    const char* const ended_still = OPLINE_TAG OPLINE_ENDED_STILL;
    const char* const silent = OPLINE_TAG OPLINE_SILENCE;
    const char* const again = OPLINE_TAG OPLINE_FRAMES_AGAIN;
    if (StartsWith(line, OPLINE_TAG OPLINE_RUN_ENDED))
        NoteFacts(p);
    if (StartsWith(line, still)) {
        NotTaken(p, line.c_str() + strlen(still));
    } else if (StartsWith(line, ended_still)) {
        NotTaken(p, line.c_str() + strlen(ended_still));
        CloseEpisode(p);
    } else if (StartsWith(line, OPLINE_TAG OPLINE_ATT_NOW)) {
        CloseEpisode(p);
    } else if (StartsWith(line, OPLINE_TAG OPLINE_SWITCH_START)) {
        NoteFacts(p);
        Started(p, line);
    } else if (StartsWith(line, silent)) {
        Silence(p, line.c_str() + strlen(silent), false);
    } else if (StartsWith(line, again)) {
        Silence(p, line.c_str() + strlen(again), true);
    }
}

// attnwatch's lines that begin "Attenuator not switched": the notice of a
// parameter block whose grant lacks intensity or variance holds for the
// reports until the next block; every other one follows the report it
// speaks of.
void NotSwitched(PARSER* p, const std::string& line)
{
    if (line == "Attenuator not switched while the grant lacks intensity or variance") {
        p->grant_lacking = true;
        return;
    }
    long i = LatestReport(p, true);
    if (i >= 0)
        p->inferred[(size_t)i] = SWITCH_NONE;
}

void NewRun(PARSER* p)
{
    p->run++;
    p->grant_lacking = false;
    p->answer = ANSWER_BEFORE;
    CloseEpisode(p);
    p->silent = -1;
    CurrentThresholds(p);
    Event(p, EVENT_START, 0);
}

// The echo of the server's answer is passed over: true for its line.
bool ServersAnswer(PARSER* p, const std::string& line)
{
    if (line == "Connected to Radarserver") {
        p->answer = p->answer == ANSWER_BEFORE ? ANSWER_NEXT : ANSWER_PAST;
        return false;
    }
    if (p->answer != ANSWER_NEXT || line.empty())
        return false;
    p->answer = ANSWER_PAST;
    return true;
}

void Outside(PARSER* p, const std::string& line)
{
    p->state = OUTSIDE;
    if (ServersAnswer(p, line))
        return;
    struct tm fields;
    int wday;
    if (ScanTimeLine(line, &fields, &wday)) {
        int64_t t;
        if (!RadarTime(p, fields, wday, &t)) {
            Damaged(p, p->line, "time line with an impossible date");
            p->state = AFTER_DAMAGED;
            return;
        }
        p->pending = REPORT();
        p->pending.line = p->line;
        p->pending.t = t;
        p->pending.switch_level = NAN;
        p->pending.run = CurrentRun(p);
        p->state = AFTER_TIME;
    } else if (StartsWith(line, "NPw1:")) {
        Damaged(p, p->line, "values line without its time line");
        p->state = AFTER_DAMAGED;
    } else if (StartsWith(line, "agc(")) {
        Damaged(p, p->line, "attenuator line without its report");
    } else if (StartsWith(line, "Attn: ")) {
        const char* s = line.c_str() + 6;
        int a;
        if (!ScanInt(&s, &a) || *s != '\0' || !PlausibleAtt(a)) {
            DamagedScan(p, *s == '\0' && s != line.c_str() + 6 ? SCAN_RANGE : SCAN_UNREADABLE, "Attn:");
            return;
        }
        p->att = a;
        p->att_known = true;
        Event(p, EVENT_ATTN, a);
    } else if (line == "SERVER: Transmission suspended!") {
        Event(p, EVENT_SUSPENDED, 0);
    } else if (line == "Gain Control client.") {
        NewRun(p);
    } else if (StartsWith(line, "Initialization Client Structure:")) {
        p->grant_lacking = false;
    } else if (StartsWith(line, "Attenuator not switched")) {
        NotSwitched(p, line);
    } else if (StartsWith(line, OPLINE_TAG)) {
        AttnwatchLine(p, line);
    }
}

// "+0100", "-0330": the journal's offset from UTC, in seconds.
bool ScanOffset(const char* p, long* offset)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((p[0] != '+' && p[0] != '-') || !digit(p[1]) || !digit(p[2]) || !digit(p[3]) || !digit(p[4]))
        return false;
    long v = ((p[1] - '0') * 10 + (p[2] - '0')) * 3600L + ((p[3] - '0') * 10 + (p[4] - '0')) * 60L;
    *offset = p[0] == '-' ? -v : v;
    return true;
}

// journalctl's default short form: "Dec 18 16:50:06 host attnwatch[812]: "
// before each line of the service, and the same with an ISO date
// ("2026-12-18T16:50:06+0000") in its short-iso form (and with
// microseconds in short-iso-precise), whose offset from
// UTC goes to *offset (*have_offset). 1: a line of attnwatch, *text its own
// part; 2: a line of another program (the service manager's, say),
// skipped; 0: no journal line.
int JournalLine(const std::string& line, std::string* text, bool* have_offset, long* offset)
{
    const char* p = line.c_str();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    *have_offset = false;
    if (IndexOf("JanFebMarAprMayJunJulAugSepOctNovDec", p) >= 0 && line.size() > 16 && p[3] == ' ' &&
        (digit(p[4]) || p[4] == ' ') && digit(p[5]) && p[6] == ' ' && digit(p[7]) && digit(p[8]) && p[9] == ':' &&
        p[15] == ' ') {
        p += 16;
    } else if (line.size() > 20 && digit(p[0]) && digit(p[3]) && p[4] == '-' && p[7] == '-' && p[10] == 'T' &&
               p[13] == ':') {
        // short-iso-precise puts microseconds before the offset.
        const char* zone = p + 19;
        if (*zone == '.')
            for (zone++; digit(*zone); zone++) {
            }
        *have_offset = ScanOffset(zone, offset);
        p = strchr(p, ' ');
        if (p == nullptr)
            return 0;
        p++;
    } else {
        return 0;
    }
    const char* host_end = strchr(p, ' ');
    if (host_end == nullptr || host_end == p)
        return 0;
    p = host_end + 1;
    const char* colon = strstr(p, ": ");
    size_t rest = strlen(p);
    if (colon == nullptr && rest > 0 && p[rest - 1] == ':')
        colon = p + rest - 1; // an empty line of the service
    if (colon == nullptr)
        return 0;
    // "ident[pid]" or "ident" alone.
    const char* bracket = strchr(p, '[');
    if (bracket == nullptr || bracket > colon)
        bracket = colon;
    if ((size_t)(bracket - p) != strlen("attnwatch") || strncmp(p, "attnwatch", strlen("attnwatch")) != 0)
        return 2;
    size_t at = (size_t)(colon - line.c_str());
    *text = colon[1] == ' ' ? line.substr(at + 2) : std::string();
    return 1;
}

} // namespace

THRESHOLDS RunThresholds(const SERIES& s, int run)
{
    return run >= 0 && (size_t)run < s.thresholds.size() ? s.thresholds[(size_t)run] : THRESHOLDS();
}

PARSER* NewParser(SERIES* out)
{
    PARSER* p = new PARSER();
    p->out = out;
    p->state = OUTSIDE;
    p->line = 0;
    p->run = -1;
    p->att_known = false;
    p->att = 0;
    p->grant_lacking = false;
    p->answer = ANSWER_BEFORE;
    p->episode = EPISODE{false, SWITCH_NONE, 0, 0, -1};
    p->silent = -1;
    p->have_offset = false;
    p->offset = 0;
    p->minute.count = -1;
    return p;
}

void ParseLongLine(PARSER* p)
{
    p->line++;
    Damaged(p, p->line, "line longer than " + std::to_string(LINE_BYTES_MAX) + " bytes");
    // The report being read loses a line it may have needed, and a report
    // line that follows has lost its own beginning.
    p->state = AFTER_DAMAGED;
}

namespace {

// The line as the parser reads it: without the CR of a file that went
// through a Windows tool, and with each NUL byte as '?', since the line is
// read as C text and a NUL must not end it early and hide what follows.
std::string CleanLine(const std::string& raw)
{
    std::string line = raw;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    for (char& c : line)
        if (c == '\0')
            c = '?';
    return line;
}

// The lines that follow a report's time line: true when the line was the
// report's (its values or attenuator line, or the attenuator line of a
// damaged one), false when it is to be read as a line of its own.
bool ReportLine(PARSER* p, const std::string& line)
{
    switch (p->state) {
    case AFTER_TIME:
        if (StartsWith(line, "NPw1:")) {
            SCAN rc = ScanValues(line, &p->pending);
            if (rc == SCAN_OK) {
                p->state = AFTER_VALUES;
            } else {
                DamagedScan(p, rc, "values");
                p->state = AFTER_DAMAGED;
            }
            return true;
        }
        Damaged(p, p->pending.line, "time line without its values line");
        // The attenuator line of that report goes with it.
        if (StartsWith(line, "agc(")) {
            p->state = OUTSIDE;
            return true;
        }
        return false;
    case AFTER_VALUES:
        if (StartsWith(line, "agc(")) {
            int inferred;
            SCAN rc = ScanAgc(line, &p->pending, &inferred);
            if (rc == SCAN_OK)
                Keep(p, inferred);
            else
                DamagedScan(p, rc, "attenuator");
            p->state = OUTSIDE;
            return true;
        }
        FinishIdle(p);
        return false;
    case AFTER_DAMAGED:
        // The attenuator line of a damaged report goes with it.
        if (StartsWith(line, "agc(")) {
            p->state = OUTSIDE;
            return true;
        }
        return false;
    case OUTSIDE:
        return false;
    }
    return false;
}

} // namespace

void ParseLine(PARSER* p, const std::string& raw)
{
    if (raw.size() > LINE_BYTES_MAX) {
        ParseLongLine(p);
        return;
    }
    p->line++;
    std::string line = CleanLine(raw);
    std::string text;
    int journal = JournalLine(line, &text, &p->have_offset, &p->offset);
    if (journal == 2)
        return;
    if (journal == 1)
        line.swap(text);
    if (!ReportLine(p, line))
        Outside(p, line);
}

void EndParse(PARSER* p)
{
    if (p->state == AFTER_TIME)
        Damaged(p, p->pending.line, "time line without its values line");
    else if (p->state == AFTER_VALUES)
        FinishIdle(p);
    SERIES* out = p->out;
    out->runs = 0;
    out->stretches = 0;
    for (size_t i = 0; i < out->reports.size(); i++) {
        REPORT& r = out->reports[i];
        // A run that printed neither a start line nor its end line comes
        // from an attnwatch that did not print them: its switches follow
        // the rule from the printed figures.
        bool facts = (size_t)r.run < p->facts.size() && p->facts[(size_t)r.run];
        if (!facts) {
            r.switched = p->inferred[i];
            r.switch_level = (float)r.level;
        }
        out->runs = r.run + 1 > out->runs ? r.run + 1 : out->runs;
        out->stretches = r.stretch + 1;
    }
    delete p;
}

int ReadSeries(FILE* in, SERIES* out, PROGRESS progress)
{
    PARSER* p = NewParser(out);
    std::string line;
    int c;
    bool any = false;  // a line has begun
    bool long_line = false;
    while ((c = getc_unlocked(in)) != EOF) {
        any = true;
        if (c == '\n') {
            if (long_line)
                ParseLongLine(p);
            else
                ParseLine(p, line);
            if (progress != nullptr && p->line % PROGRESS_LINES == 0)
                progress(p->line, out->reports.size());
            line.clear();
            any = false;
            long_line = false;
        } else if (line.size() < LINE_BYTES_MAX) {
            line.push_back((char)c);
        } else {
            long_line = true;
        }
    }
    // The last line without its newline: a journal read while attnwatch
    // runs, or a file cut off.
    if (any && long_line)
        ParseLongLine(p);
    else if (any)
        ParseLine(p, line);
    int failed = ferror(in);
    EndParse(p);
    return failed ? -1 : 0;
}

void ParseText(const std::string& text, SERIES* out)
{
    PARSER* p = NewParser(out);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            ParseLine(p, text.substr(start));
            break;
        }
        ParseLine(p, text.substr(start, nl - start));
        start = nl + 1;
    }
    EndParse(p);
}
