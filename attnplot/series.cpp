// Reading attnwatch's output into series (see series.h).
#include "series.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// The two thresholds of the switch decision, in hundredths of a dB.
const int64_t LEVEL_HIGH_C = 8300;
const int64_t LEVEL_LOW_C = 6800;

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
    if (att == 0 && (exact ? c > LEVEL_HIGH_C : level > 83.0))
        return SWITCH_IN;
    if (att == 10 && (exact ? c < LEVEL_LOW_C : level < 68.0))
        return SWITCH_OUT;
    return SWITCH_NONE;
}

// "agc( maxAmp^2=<q> + <noise>, att=<a>)"
bool ScanAgc(const std::string& line, REPORT* r)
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
    r->switched = SwitchDecision(att, amp, noise);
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
};

namespace {

void Damaged(PARSER* p, long line, const char* what)
{
    p->out->damaged.push_back(DAMAGED{line, what});
}

void Event(PARSER* p, EVENT_KIND kind, int attn)
{
    p->out->events.push_back(EVENT{kind, p->line, attn, p->out->reports.size()});
}

// A report without an attenuator line: the radar did not transmit, and the
// attenuation is that of the latest parameter block.
void FinishIdle(PARSER* p)
{
    REPORT& r = p->pending;
    r.agc = false;
    r.att_known = p->att_known;
    r.att = p->att;
    p->out->reports.push_back(r);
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
        Event(p, EVENT_START, 0);
    }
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
    return p;
}

void ParseLine(PARSER* p, const std::string& raw)
{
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
            if (ScanAgc(line, &p->pending))
                p->out->reports.push_back(p->pending);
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
    delete p;
}

int ReadSeries(FILE* in, SERIES* out)
{
    PARSER* p = NewParser(out);
    std::string line;
    int c;
    bool any = false;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            ParseLine(p, line);
            line.clear();
            any = false;
        } else {
            line.push_back((char)c);
        }
    }
    if (any)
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
