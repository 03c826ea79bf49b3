// Settings of the gain-control client, from the environment (see settings.h).
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Service.h"
#include "attnoutput.h"
#include "envvar.h"
#include "journal.h"
#include "peertext.h"

namespace {

// The settings, each row its variable and its default as the text a run
// takes when the variable is unset or empty (null: none). Every reader of a
// setting goes through its row, so that a default is written once, here.
enum SETTING_ID {
    SET_NAME,
    SET_PASS,
    SET_ATTN_ON,
    SET_ATTN_OFF,
    SET_ATTN_TIMEOUT,
    SET_SWITCH_WAIT,
    SET_ANSWER_TIMEOUT,
    SET_SILENCE_WARN,
    SET_LEVEL_IN,
    SET_LEVEL_OUT,
    SET_KEEPALIVE,
    SET_LOG_DIR,
    SET_METRICS_FILE,
    SET_COUNT
};

struct SETTING_ROW {
    SETTING_ID id;        // the row's own index, checked below
    const char* var;
    const char* fallback; // the default; null: none
    bool secret;          // the value is never shown
};

const char DEFAULT_REGISTRATION[] = "atten";

constexpr SETTING_ROW SETTINGS[] = {
    {SET_NAME, "ATTNWATCH_NAME", DEFAULT_REGISTRATION, false},
    {SET_PASS, "ATTNWATCH_PASS", DEFAULT_REGISTRATION, true},
    {SET_ATTN_ON, "ATTNWATCH_ATTN_ON", "/home/data/bin/SwitchAttn10on", false},
    {SET_ATTN_OFF, "ATTNWATCH_ATTN_OFF", "/home/data/bin/SwitchAttn10off", false},
    {SET_ATTN_TIMEOUT, "ATTNWATCH_ATTN_TIMEOUT", "30", false},
    {SET_SWITCH_WAIT, "ATTNWATCH_SWITCH_WAIT", "60", false},
    // The registration's time limit, and the silence before a warning: a
    // server answers in milliseconds, and sends a frame at least every few
    // seconds while it transmits.
    {SET_ANSWER_TIMEOUT, "ATTNWATCH_ANSWER_TIMEOUT", "30", false},
    {SET_SILENCE_WARN, "ATTNWATCH_SILENCE_WARN", "300", false},
    // The thresholds of the attenuator, dB: in above the first at 0 dB, out
    // below the second at ATTN_STEP_DB.
    {SET_LEVEL_IN, "ATTNWATCH_LEVEL_IN", LEVEL_IN_DEFAULT_TEXT, false},
    {SET_LEVEL_OUT, "ATTNWATCH_LEVEL_OUT", LEVEL_OUT_DEFAULT_TEXT, false},
    {SET_KEEPALIVE, "ATTNWATCH_KEEPALIVE", "60,10,6", false},
    {SET_LOG_DIR, "ATTNWATCH_LOG_DIR", DEFAULT_LOG_DIR, false},
    {SET_METRICS_FILE, "ATTNWATCH_METRICS_FILE", nullptr, false},
};

constexpr bool RowsInOrder()
{
    for (int i = 0; i < SET_COUNT; i++)
        if (SETTINGS[i].id != i)
            return false;
    return sizeof SETTINGS / sizeof SETTINGS[0] == SET_COUNT;
}
static_assert(RowsInOrder(), "one row per setting, in the order of SETTING_ID");

// The keepalive's default is a structure too, which radarsim's relay
// takes: the row's text must say the same.
constexpr bool KeepaliveTextIs(const char* s, KEEPALIVE k)
{
    int v[3] = {0, 0, 0};
    int i = 0;
    for (; *s != '\0'; s++) {
        if (*s == ',' && i < 2)
            i++;
        else if (*s >= '0' && *s <= '9')
            v[i] = v[i] * 10 + (*s - '0');
        else
            return false;
    }
    return i == 2 && v[0] == k.idle && v[1] == k.interval && v[2] == k.count;
}
static_assert(KeepaliveTextIs(SETTINGS[SET_KEEPALIVE].fallback, KEEPALIVE_DEFAULT), "the keepalive's default twice");

const char* Var(SETTING_ID id)
{
    return SETTINGS[id].var;
}

// The text in force of every setting: from the environment, where an unset
// or empty variable counts as absent, or the defaults alone.
typedef const char* ROW_VALUES[SET_COUNT];

// A text of at most max characters, for a field of max plus the NUL. The
// password's value is never shown, nor the name's (its length tells enough).
std::string FieldLengthWhy(const char* v, size_t max)
{
    size_t len = strlen(v);
    if (len <= max)
        return "";
    return std::to_string(len) + " characters, at most " + std::to_string(max) + " fit the registration record";
}

std::string KeepaliveWhy(const char* v, KEEPALIVE* ka)
{
    if (ParseKeepalive(v, ka) == 0)
        return "";
    return ShownPeerText(v) + " is not idle,interval,count in whole seconds" + " (idle and interval 1 to " +
           std::to_string(KEEPALIVE_TIME_MAX) + ", count 1 to " + std::to_string(KEEPALIVE_COUNT_MAX) + ")";
}

// A plain decimal number: digits with at most one point, a leading minus
// where negative_ok; no blanks, no exponent, no hexadecimal, no nan or inf.
// 0 and the value, or -1.
int ParseDecimal(const char* v, bool negative_ok, double* value)
{
    const char* p = (negative_ok && v[0] == '-') ? v + 1 : v;
    int digits = 0, points = 0;
    for (; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9')
            digits++;
        else if (*p == '.')
            points++;
        else
            return -1;
    }
    if (digits == 0 || points > 1)
        return -1;
    // The caller's errno is kept: the settings are read at the run's start,
    // which leaves errno as it finds it.
    int saved = errno;
    errno = 0;
    double d = strtod(v, nullptr);
    bool range = errno != 0;
    errno = saved;
    if (range || !std::isfinite(d))
        return -1;
    *value = d;
    return 0;
}

// A time in decimal seconds from ATTN_SECONDS_MIN to ATTN_SECONDS_MAX.
std::string SecondsWhy(const char* v, double* seconds)
{
    double t;
    if (ParseDecimal(v, false, &t) == 0 && t >= ATTN_SECONDS_MIN && t <= ATTN_SECONDS_MAX) {
        *seconds = t;
        return "";
    }
    // The bounds as written in the documentation, whatever format the
    // stream is set to.
    char bounds[64];
    snprintf(bounds, sizeof bounds, "of at least %g and at most %d", ATTN_SECONDS_MIN, ATTN_SECONDS_MAX);
    return ShownPeerText(v) + " is not a time in seconds " + bounds;
}

// A level in decimal dB within the plausible bounds.
std::string LevelWhy(const char* v, double* level)
{
    double d;
    if (ParseDecimal(v, true, &d) != 0)
        return ShownPeerText(v) + " is not a level in decimal dB";
    if (d < LEVEL_SETTING_MIN || d > LEVEL_SETTING_MAX)
        return ShownPeerText(v) + " is not a level from " + std::to_string(LEVEL_SETTING_MIN) + " to " +
               std::to_string(LEVEL_SETTING_MAX) + " dB";
    *level = d;
    return "";
}

// Decimal thresholds that lie exactly the step apart (64.1 and 54.1) may
// differ by a little less in binary; the slack takes them, and is far below
// any level a report prints.
const double STEP_SLACK_DB = 1e-9;

// Out at least the attenuator's step below in (see settings.h), both
// accepted.
std::string StepWhy(const ROW_VALUES v, const LEVEL_THRESHOLDS& t)
{
    if (t.in - t.out >= ATTN_STEP_DB - STEP_SLACK_DB)
        return "";
    return ShownPeerText(v[SET_LEVEL_OUT]) + " is not at least the attenuator's step of " +
           std::to_string(ATTN_STEP_DB) + " dB below " + Var(SET_LEVEL_IN) + " " + ShownPeerText(v[SET_LEVEL_IN]);
}

// Parses the value of row id into s: "" when it is accepted, else the
// refusal in words. The rows before it are parsed already, their refusals
// in why; the step is checked against an in threshold that is accepted (a
// refused one has its own refusal).
std::string ParseRow(SETTING_ID id, const ROW_VALUES v, const std::string why[SET_COUNT], CLIENT_SETTINGS* s)
{
    const char* value = v[id];
    switch (id) {
    case SET_NAME:
        s->name = value;
        return FieldLengthWhy(value, SETTING_NAME_MAX);
    case SET_PASS:
        s->pass = value;
        return FieldLengthWhy(value, SETTING_PASS_MAX);
    case SET_ATTN_ON:
        s->attn_on = value;
        return "";
    case SET_ATTN_OFF:
        s->attn_off = value;
        return "";
    case SET_ATTN_TIMEOUT:
        return SecondsWhy(value, &s->attn_timeout_s);
    case SET_SWITCH_WAIT:
        return SecondsWhy(value, &s->switch_wait_s);
    case SET_ANSWER_TIMEOUT:
        s->answer_timeout.text = value;
        return SecondsWhy(value, &s->answer_timeout.seconds);
    case SET_SILENCE_WARN:
        s->silence_warn.text = value;
        return SecondsWhy(value, &s->silence_warn.seconds);
    case SET_LEVEL_IN:
        return LevelWhy(value, &s->level.in);
    case SET_LEVEL_OUT: {
        std::string refused = LevelWhy(value, &s->level.out);
        if (!refused.empty() || !why[SET_LEVEL_IN].empty())
            return refused;
        return StepWhy(v, s->level);
    }
    case SET_KEEPALIVE:
        return KeepaliveWhy(value, &s->keepalive);
    case SET_LOG_DIR:
        s->log_dir = value;
        return "";
    case SET_METRICS_FILE:
        s->metrics_file = value;
        return "";
    case SET_COUNT:
        break;
    }
    return "";
}

// Every row's text in force and its refusal's words ("" where accepted).
struct ROWS_READ {
    ROW_VALUES value;
    std::string why[SET_COUNT];
};

// Every row's value into s, from the environment or the defaults alone.
void ParseRows(bool environment, CLIENT_SETTINGS* s, ROWS_READ* rows)
{
    *s = CLIENT_SETTINGS();
    for (const SETTING_ROW& row : SETTINGS) {
        rows->value[row.id] = environment ? EnvOr(row.var, row.fallback) : row.fallback;
        rows->why[row.id] = ParseRow(row.id, rows->value, rows->why, s);
    }
}

// The one line of a refused setting.
void Refuse(const char* var, const std::string& why)
{
    std::cout << JournalPrefix(stdout, PRIO_ERR) << "Setting " << var << " refused: " << why << std::endl;
}

// "<NAME>=<value> (default)" or "(set)", or the refusal's line.
int ShowSetting(const SETTING_ROW& row, const char* value, const std::string& why)
{
    if (!why.empty()) {
        Refuse(row.var, why);
        return -1;
    }
    std::cout << row.var << "=" << (row.secret ? "(not shown)" : ShownPeerText(value != nullptr ? value : ""))
              << (EnvOr(row.var, nullptr) == nullptr ? " (default)" : " (set)") << std::endl;
    return 0;
}

} // namespace

CLIENT_SETTINGS DefaultSettings()
{
    CLIENT_SETTINGS s;
    ROWS_READ rows;
    ParseRows(false, &s, &rows);
    return s;
}

int ReadSettings(CLIENT_SETTINGS* s)
{
    ROWS_READ rows;
    ParseRows(true, s, &rows);
    for (const SETTING_ROW& row : SETTINGS) {
        if (!rows.why[row.id].empty()) {
            s->refusal = SETTING_REFUSAL{row.var, rows.why[row.id]};
            return -1;
        }
    }
    return 0;
}

void SayRefusedSetting(const CLIENT_SETTINGS& s)
{
    Refuse(s.refusal.var, s.refusal.why);
}

int ShowSettings()
{
    CLIENT_SETTINGS s;
    ROWS_READ rows;
    ParseRows(true, &s, &rows);
    int result = 0;
    for (const SETTING_ROW& row : SETTINGS)
        if (ShowSetting(row, rows.value[row.id], rows.why[row.id]) != 0)
            result = -1;
    return result;
}
