// Reading attnwatch's output into series (see series.h).
#include "series.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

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
// 1: a time line, read into *t; 0: not one; -1: one whose date is
// impossible.
int ScanTimeLine(const std::string& line, int64_t* t)
{
    const char* p = line.c_str();
    if (line.size() < 24)
        return 0;
    int wday = IndexOf("SunMonTueWedThuFriSat", p);
    int mon = IndexOf("JanFebMarAprMayJunJulAugSepOctNovDec", p + 4);
    if (wday < 0 || p[3] != ' ' || mon < 0 || p[7] != ' ')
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
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_mday = (p[8] == ' ' ? 0 : (p[8] - '0') * 10) + (p[9] - '0');
    tmv.tm_hour = (p[11] - '0') * 10 + (p[12] - '0');
    tmv.tm_min = (p[14] - '0') * 10 + (p[15] - '0');
    tmv.tm_sec = (p[17] - '0') * 10 + (p[18] - '0');
    tmv.tm_mon = mon;
    tmv.tm_year = year - 1900;
    tmv.tm_isdst = -1;
    struct tm want = tmv;
    errno = 0;
    time_t v = mktime(&tmv);
    // mktime moves impossible fields on (Feb 30 to Mar 2): such a date, or
    // a weekday that does not fit it, is a damaged line.
    if (v == (time_t)-1 && errno != 0)
        return -1;
    if (tmv.tm_mday != want.tm_mday || tmv.tm_mon != want.tm_mon || tmv.tm_year != want.tm_year ||
        tmv.tm_min != want.tm_min || tmv.tm_sec != want.tm_sec || tmv.tm_wday != wday)
        return -1;
    *t = (int64_t)v;
    return 1;
}

// "NPw1:%0.1f NPw2:%0.1f CPw1:%0.1f CPw2:%0.1f GRS:%8.8X", then per channel
// " AmpQ<ch>:<q>@<h>" with " BeatFac:<f>" behind channel 1.
bool ScanValues(const std::string& line, REPORT* r)
{
    const char* p = line.c_str();
    NUMBER n[4];
    if (!Literal(&p, "NPw1:") || !ScanFixed(&p, 1, &n[0]) || !Literal(&p, " NPw2:") || !ScanFixed(&p, 1, &n[1]) ||
        !Literal(&p, " CPw1:") || !ScanFixed(&p, 1, &n[2]) || !Literal(&p, " CPw2:") || !ScanFixed(&p, 1, &n[3]) ||
        !Literal(&p, " GRS:") || !ScanHex8(&p, &r->GRS))
        return false;
    r->NPw1 = n[0].v;
    r->NPw2 = n[1].v;
    r->CPw1 = n[2].v;
    r->CPw2 = n[3].v;
    NUMBER q;
    NUMBER f;
    if (!Literal(&p, " AmpQ1:") || !ScanFixed(&p, 2, &q) || !Literal(&p, "@") || !ScanInt(&p, &r->maxH[0]) ||
        !Literal(&p, " BeatFac:") || !ScanFixed(&p, 2, &f))
        return false;
    r->AmpQ[0] = q.v;
    r->BeatFac = f.v;
    r->channels = 1;
    if (*p == '\0')
        return true;
    if (!Literal(&p, " AmpQ2:") || !ScanFixed(&p, 2, &q) || !Literal(&p, "@") || !ScanInt(&p, &r->maxH[1]) ||
        *p != '\0')
        return false;
    r->AmpQ[1] = q.v;
    r->channels = 2;
    return true;
}

// At attenuation 0 a level above 83 dB starts the switch-in program, at 10
// a level below 68 dB the switch-out program (as attnwatch decides). The
// level is the sum of the two printed terms, added exactly in hundredths;
// a term too large for that is far from both thresholds, and a NaN level
// starts nothing, as in attnwatch.
int SwitchDecision(int att, const NUMBER& amp, const NUMBER& noise)
{
    bool exact = amp.exact && noise.exact;
    int64_t c = amp.hundredths + noise.hundredths;
    double level = amp.v + noise.v;
    if (att == 0 && (exact ? c > LEVEL_HIGH_C : level > LEVEL_HIGH_C / 100.0))
        return SWITCH_IN;
    if (att == 10 && (exact ? c < LEVEL_LOW_C : level < LEVEL_LOW_C / 100.0))
        return SWITCH_OUT;
    return SWITCH_NONE;
}

// "agc( maxAmp^2=<q> + <noise>, att=<a>)"; *inferred: the program that
// attnwatch's rule starts on these numbers.
bool ScanAgc(const std::string& line, REPORT* r, int* inferred)
{
    const char* p = line.c_str();
    NUMBER amp;
    NUMBER noise;
    int att;
    if (!Literal(&p, "agc( maxAmp^2=") || !ScanFixed(&p, 2, &amp) || !Literal(&p, " + ") ||
        !ScanFixed(&p, 2, &noise) || !Literal(&p, ", att=") || !ScanInt(&p, &att) || !Literal(&p, ")") ||
        *p != '\0')
        return false;
    r->agc = true;
    r->maxAmp2 = amp.v;
    r->noise = noise.v;
    r->level = amp.v + noise.v;
    r->att = att;
    r->att_known = true;
    *inferred = SwitchDecision(att, amp, noise);
    return true;
}

enum STATE { OUTSIDE, AFTER_TIME, AFTER_VALUES, AFTER_DAMAGED };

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
    // Per report: the program attnwatch's rule starts on its printed
    // numbers, for runs that print no start lines.
    std::vector<int> inferred;
    // Per run: it printed a start line or its end line, so its start
    // lines are the switches.
    std::vector<bool> facts;
};

namespace {

void Damaged(PARSER* p, long line, const std::string& what)
{
    p->out->damaged.push_back(DAMAGED{line, what});
}

void Event(PARSER* p, EVENT_KIND kind, int attn)
{
    p->out->events.push_back(EVENT{kind, p->line, attn, p->out->reports.size()});
}

int CurrentRun(const PARSER* p)
{
    return p->run < 0 ? 0 : p->run;
}

// A report is complete. It begins a new stretch at a new run and where
// radar time went back (the next pass of a replay).
void Keep(PARSER* p, int inferred)
{
    REPORT& r = p->pending;
    std::vector<REPORT>& reports = p->out->reports;
    r.stretch = 0;
    if (!reports.empty()) {
        const REPORT& last = reports.back();
        bool same = last.run == r.run && r.t >= last.t;
        r.stretch = same ? last.stretch : last.stretch + 1;
    }
    reports.push_back(r);
    p->inferred.push_back(p->grant_lacking ? SWITCH_NONE : inferred);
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
    const std::vector<REPORT>& reports = p->out->reports;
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
bool ScanStartLine(const std::string& line, int* direction, NUMBER* level, NUMBER* threshold)
{
    const char* p = line.c_str() + strlen("attnwatch: starting switch-");
    if (!ScanDirection(&p, direction) || !Literal(&p, " program "))
        return false;
    size_t at = line.rfind(": level ");
    if (at == std::string::npos || at < (size_t)(p - line.c_str()))
        return false;
    p = line.c_str() + at + strlen(": level ");
    int att;
    if (!ScanFixed(&p, 2, level) || !Literal(&p, *direction == SWITCH_IN ? " dB above " : " dB below ") ||
        !ScanFixed(&p, 2, threshold) || !Literal(&p, " dB at attenuation ") || !ScanInt(&p, &att) ||
        !Literal(&p, " dB") || *p != '\0')
        return false;
    return true;
}

// "<a> dB after the switch-<in|out> program ran <n> times", the common part
// of the warnings that a switch did not take.
bool ScanNotTaken(const char* p, int* direction)
{
    int a;
    int n;
    if (!ScanInt(&p, &a) || !Literal(&p, " dB after the switch-") || !ScanDirection(&p, direction) ||
        !Literal(&p, " program ran ") || !ScanInt(&p, &n) || !Literal(&p, " times"))
        return false;
    return *p == '\0' || strcmp(p, "; check the switch and its wiring") == 0;
}

// "attnwatch: attenuator still ..." and "attnwatch: run ended with the
// attenuator still ...": the switch that the latest report's program was
// to make has not taken.
void NotTaken(PARSER* p, const char* rest)
{
    int direction;
    if (!ScanNotTaken(rest, &direction)) {
        Damaged(p, p->line, "unreadable switch warning line");
        return;
    }
    long i = LatestReport(p, false);
    if (i >= 0)
        p->out->reports[(size_t)i].not_taken = direction;
}

// "attnwatch: starting switch-...": the latest report with an attenuator
// line started that program.
void Started(PARSER* p, const std::string& line)
{
    int direction;
    NUMBER level;
    NUMBER threshold;
    if (!ScanStartLine(line, &direction, &level, &threshold)) {
        Damaged(p, p->line, "unreadable switch start line");
        return;
    }
    if (direction == SWITCH_IN)
        p->out->level_in = threshold.v;
    else
        p->out->level_out = threshold.v;
    long i = LatestReport(p, true);
    if (i >= 0) {
        p->out->reports[(size_t)i].switched = direction;
        p->out->reports[(size_t)i].switch_level = level.v;
    }
}

// attnwatch's own lines on standard error about its attenuator programs
// and the end of its run. Either of its start and end lines tells that the
// run prints its switches.
void AttnwatchLine(PARSER* p, const std::string& line)
{
    const char* const still = "attnwatch: attenuator still ";
    const char* const ended_still = "attnwatch: run ended with the attenuator still ";
    if (StartsWith(line, "attnwatch: run ended"))
        NoteFacts(p);
    if (StartsWith(line, still)) {
        NotTaken(p, line.c_str() + strlen(still));
    } else if (StartsWith(line, ended_still)) {
        NotTaken(p, line.c_str() + strlen(ended_still));
    } else if (StartsWith(line, "attnwatch: starting switch-")) {
        NoteFacts(p);
        Started(p, line);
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

void Outside(PARSER* p, const std::string& line)
{
    p->state = OUTSIDE;
    int64_t t;
    int time_line = ScanTimeLine(line, &t);
    if (time_line != 0) {
        if (time_line < 0) {
            Damaged(p, p->line, "time line with an impossible date");
            p->state = AFTER_DAMAGED;
            return;
        }
        p->pending = REPORT();
        p->pending.line = p->line;
        p->pending.t = t;
        p->pending.run = p->run < 0 ? 0 : p->run;
        p->state = AFTER_TIME;
    } else if (StartsWith(line, "NPw1:")) {
        Damaged(p, p->line, "values line without its time line");
        p->state = AFTER_DAMAGED;
    } else if (StartsWith(line, "agc(")) {
        Damaged(p, p->line, "attenuator line without its report");
    } else if (StartsWith(line, "Attn: ")) {
        const char* s = line.c_str() + 6;
        int a;
        if (!ScanInt(&s, &a) || *s != '\0') {
            Damaged(p, p->line, "unreadable Attn: line");
            return;
        }
        p->att = a;
        p->att_known = true;
        Event(p, EVENT_ATTN, a);
    } else if (line == "SERVER: Transmission suspended!") {
        Event(p, EVENT_SUSPENDED, 0);
    } else if (line == "Gain Control client.") {
        p->run++;
        p->grant_lacking = false;
        Event(p, EVENT_START, 0);
    } else if (StartsWith(line, "Initialization Client Structure:")) {
        p->grant_lacking = false;
    } else if (StartsWith(line, "Attenuator not switched")) {
        NotSwitched(p, line);
    } else if (StartsWith(line, "attnwatch: ")) {
        AttnwatchLine(p, line);
    }
}

// journalctl's default short form: "Dec 18 16:50:06 host attnwatch[812]: "
// before each line of the service, and the same with an ISO date
// ("2026-12-18T16:50:06+0000") in its short-iso form. 1: a line of
// attnwatch, *text its own part; 2: a line of another program (the service
// manager's, say), skipped; 0: no journal line.
int JournalLine(const std::string& line, std::string* text)
{
    const char* p = line.c_str();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (IndexOf("JanFebMarAprMayJunJulAugSepOctNovDec", p) >= 0 && line.size() > 16 && p[3] == ' ' &&
        (digit(p[4]) || p[4] == ' ') && digit(p[5]) && p[6] == ' ' && digit(p[7]) && digit(p[8]) && p[9] == ':' &&
        p[15] == ' ') {
        p += 16;
    } else if (line.size() > 20 && digit(p[0]) && digit(p[3]) && p[4] == '-' && p[7] == '-' && p[10] == 'T' &&
               p[13] == ':') {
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
    if (std::string(p, (size_t)(bracket - p)) != "attnwatch")
        return 2;
    size_t at = (size_t)(colon - line.c_str());
    *text = colon[1] == ' ' ? line.substr(at + 2) : std::string();
    return 1;
}

} // namespace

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

void ParseLine(PARSER* p, const std::string& raw)
{
    if (raw.size() > LINE_BYTES_MAX) {
        ParseLongLine(p);
        return;
    }
    p->line++;
    // A file that went through a Windows tool may end its lines in CR LF.
    std::string line = raw;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The line is read as C text: a NUL byte in it must not end it early
    // and hide what follows.
    for (char& c : line)
        if (c == '\0')
            c = '?';
    std::string text;
    int journal = JournalLine(line, &text);
    if (journal == 2)
        return;
    if (journal == 1)
        line = text;
    switch (p->state) {
    case AFTER_TIME:
        if (StartsWith(line, "NPw1:")) {
            if (ScanValues(line, &p->pending)) {
                p->state = AFTER_VALUES;
            } else {
                Damaged(p, p->line, "unreadable values line");
                p->state = AFTER_DAMAGED;
            }
            return;
        }
        Damaged(p, p->pending.line, "time line without its values line");
        // The attenuator line of that report goes with it.
        if (StartsWith(line, "agc(")) {
            p->state = OUTSIDE;
            return;
        }
        break;
    case AFTER_VALUES:
        if (StartsWith(line, "agc(")) {
            int inferred;
            if (ScanAgc(line, &p->pending, &inferred))
                Keep(p, inferred);
            else
                Damaged(p, p->line, "unreadable attenuator line");
            p->state = OUTSIDE;
            return;
        }
        FinishIdle(p);
        break;
    case AFTER_DAMAGED:
        // The attenuator line of a damaged report goes with it.
        if (StartsWith(line, "agc(")) {
            p->state = OUTSIDE;
            return;
        }
        break;
    case OUTSIDE:
        break;
    }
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
            r.switch_level = r.level;
        }
        out->runs = r.run + 1 > out->runs ? r.run + 1 : out->runs;
        out->stretches = r.stretch + 1;
    }
    delete p;
}

int ReadSeries(FILE* in, SERIES* out)
{
    PARSER* p = NewParser(out);
    std::string line;
    int c;
    bool any = false;  // a line has begun
    bool long_line = false;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            if (long_line)
                ParseLongLine(p);
            else
                ParseLine(p, line);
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
