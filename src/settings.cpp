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

int CheckName();
int CheckPass();
int CheckAttnTimeout();
int CheckSwitchWait();
int CheckAnswerTimeout();
int CheckSilenceWarn();
int CheckLevelIn();
int CheckLevelOut();
int CheckKeepalive();

struct SETTING_ROW {
    SETTING_ID id;        // the row's own index, checked below
    const char* var;
    const char* fallback; // the default; null: none
    bool secret;          // the value is never shown
    int (*check)();       // a run's check of the value, its refusal's line included; null: any value
};

const char DEFAULT_REGISTRATION[] = "atten";

constexpr SETTING_ROW SETTINGS[] = {
    {SET_NAME, "ATTNWATCH_NAME", DEFAULT_REGISTRATION, false, CheckName},
    {SET_PASS, "ATTNWATCH_PASS", DEFAULT_REGISTRATION, true, CheckPass},
    {SET_ATTN_ON, "ATTNWATCH_ATTN_ON", "/home/data/bin/SwitchAttn10on", false, nullptr},
    {SET_ATTN_OFF, "ATTNWATCH_ATTN_OFF", "/home/data/bin/SwitchAttn10off", false, nullptr},
    {SET_ATTN_TIMEOUT, "ATTNWATCH_ATTN_TIMEOUT", "30", false, CheckAttnTimeout},
    {SET_SWITCH_WAIT, "ATTNWATCH_SWITCH_WAIT", "60", false, CheckSwitchWait},
    // The registration's time limit, and the silence before a warning: a
    // server answers in milliseconds, and sends a frame at least every few
    // seconds while it transmits.
    {SET_ANSWER_TIMEOUT, "ATTNWATCH_ANSWER_TIMEOUT", "30", false, CheckAnswerTimeout},
    {SET_SILENCE_WARN, "ATTNWATCH_SILENCE_WARN", "300", false, CheckSilenceWarn},
    // The thresholds of the attenuator, dB: in above the first at 0 dB, out
    // below the second at ATTN_STEP_DB.
    {SET_LEVEL_IN, "ATTNWATCH_LEVEL_IN", LEVEL_IN_DEFAULT_TEXT, false, CheckLevelIn},
    {SET_LEVEL_OUT, "ATTNWATCH_LEVEL_OUT", LEVEL_OUT_DEFAULT_TEXT, false, CheckLevelOut},
    {SET_KEEPALIVE, "ATTNWATCH_KEEPALIVE", "60,10,6", false, CheckKeepalive},
    {SET_LOG_DIR, "ATTNWATCH_LOG_DIR", DEFAULT_LOG_DIR, false, nullptr},
    {SET_METRICS_FILE, "ATTNWATCH_METRICS_FILE", nullptr, false, nullptr},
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

// The value in force: an unset or empty variable counts as absent.
const char* Value(SETTING_ID id)
{
    return EnvOr(SETTINGS[id].var, SETTINGS[id].fallback);
}

// The value as it is given, null when the setting is absent.
const char* GivenValue(SETTING_ID id)
{
    return EnvOr(SETTINGS[id].var, nullptr);
}

// The one line of a refused setting.
void Refuse(SETTING_ID id, const std::string& why)
{
    std::cout << JournalPrefix(stdout, PRIO_ERR) << "Setting " << Var(id) << " refused: " << why << std::endl;
}

// A text of at most max characters, for a field of max plus the NUL. The
// password's value is never shown, nor the name's (its length tells enough).
int CheckFieldLength(SETTING_ID id, size_t max)
{
    size_t len = strlen(Value(id));
    if (len > max) {
        Refuse(id, std::to_string(len) + " characters, at most " + std::to_string(max) +
                       " fit the registration record");
        return -1;
    }
    return 0;
}

int CheckName()
{
    return CheckFieldLength(SET_NAME, SETTING_NAME_MAX);
}

int CheckPass()
{
    return CheckFieldLength(SET_PASS, SETTING_PASS_MAX);
}

// Copies the setting into a zero-filled field of max characters plus the
// NUL.
int CopyField(char* field, size_t max, SETTING_ID id)
{
    if (CheckFieldLength(id, max) != 0)
        return -1;
    const char* value = Value(id);
    memset(field, 0, max + 1);
    memcpy(field, value, strlen(value));
    return 0;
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
    // The caller's errno is kept: a report reads the thresholds between a
    // write to standard output and the check of its error.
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
int LoadSeconds(SETTING_ID id, double* seconds)
{
    const char* v = Value(id);
    double t;
    if (ParseDecimal(v, false, &t) != 0 || t < ATTN_SECONDS_MIN || t > ATTN_SECONDS_MAX) {
        // The bounds as written in the documentation, whatever format the
        // stream is set to.
        char bounds[64];
        snprintf(bounds, sizeof bounds, "of at least %g and at most %d", ATTN_SECONDS_MIN, ATTN_SECONDS_MAX);
        Refuse(id, ShownPeerText(v) + " is not a time in seconds " + bounds);
        return -1;
    }
    *seconds = t;
    return 0;
}

// A level in decimal dB within the plausible bounds; 0 and the level, or -1
// and nothing said.
int ParseLevel(const char* v, double* level)
{
    double d;
    if (ParseDecimal(v, true, &d) != 0 || d < LEVEL_SETTING_MIN || d > LEVEL_SETTING_MAX)
        return -1;
    *level = d;
    return 0;
}

int LoadLevel(SETTING_ID id, double* level)
{
    const char* v = Value(id);
    double d;
    if (ParseDecimal(v, true, &d) != 0) {
        Refuse(id, ShownPeerText(v) + " is not a level in decimal dB");
        return -1;
    }
    if (ParseLevel(v, level) != 0) {
        Refuse(id, ShownPeerText(v) + " is not a level from " + std::to_string(LEVEL_SETTING_MIN) + " to " +
                       std::to_string(LEVEL_SETTING_MAX) + " dB");
        return -1;
    }
    return 0;
}

// Decimal thresholds that lie exactly the step apart (64.1 and 54.1) may
// differ by a little less in binary; the slack takes them, and is far below
// any level a report prints.
const double STEP_SLACK_DB = 1e-9;

// Out at least the attenuator's step below in (see settings.h).
int CheckStep(const LEVEL_THRESHOLDS& t)
{
    if (t.in - t.out >= ATTN_STEP_DB - STEP_SLACK_DB)
        return 0;
    Refuse(SET_LEVEL_OUT, ShownPeerText(Value(SET_LEVEL_OUT)) + " is not at least the attenuator's step of " +
                              std::to_string(ATTN_STEP_DB) + " dB below " + Var(SET_LEVEL_IN) + " " +
                              ShownPeerText(Value(SET_LEVEL_IN)));
    return -1;
}

int CheckAttnTimeout()
{
    double seconds;
    return LoadAttnTimeout(&seconds);
}

int CheckSwitchWait()
{
    double seconds;
    return LoadSwitchWait(&seconds);
}

int CheckAnswerTimeout()
{
    TIME_SETTING t;
    return LoadAnswerTimeout(&t);
}

int CheckSilenceWarn()
{
    TIME_SETTING t;
    return LoadSilenceWarn(&t);
}

int CheckLevelIn()
{
    double level;
    return LoadLevel(SET_LEVEL_IN, &level);
}

// The step is checked against an in threshold that is accepted; a refused
// one has its own line.
int CheckLevelOut()
{
    LEVEL_THRESHOLDS t;
    if (LoadLevel(SET_LEVEL_OUT, &t.out) != 0)
        return -1;
    if (ParseLevel(Value(SET_LEVEL_IN), &t.in) != 0)
        return 0;
    return CheckStep(t);
}

int CheckKeepalive()
{
    KEEPALIVE ka;
    return LoadKeepalive(&ka);
}

// "<NAME>=<value> (default)" or "(set)", or the refusal's line.
int ShowSetting(const SETTING_ROW& row)
{
    if (row.check != nullptr && row.check() != 0)
        return -1;
    const char* v = Value(row.id);
    std::cout << row.var << "=" << (row.secret ? "(not shown)" : ShownPeerText(v != nullptr ? v : ""))
              << (GivenValue(row.id) == nullptr ? " (default)" : " (set)") << std::endl;
    return 0;
}

} // namespace

int LoadRegistration(char* name, char* pass)
{
    if (CopyField(name, SETTING_NAME_MAX, SET_NAME) != 0)
        return -1;
    return CopyField(pass, SETTING_PASS_MAX, SET_PASS);
}

void ApplyLogDirSetting()
{
    SetLogDir(GivenValue(SET_LOG_DIR));
}

const char* AttnOnProgram()
{
    return Value(SET_ATTN_ON);
}

const char* AttnOffProgram()
{
    return Value(SET_ATTN_OFF);
}

int LoadAttnTimeout(double* seconds)
{
    return LoadSeconds(SET_ATTN_TIMEOUT, seconds);
}

int LoadSwitchWait(double* seconds)
{
    return LoadSeconds(SET_SWITCH_WAIT, seconds);
}

int LoadAnswerTimeout(TIME_SETTING* t)
{
    t->text = Value(SET_ANSWER_TIMEOUT);
    return LoadSeconds(SET_ANSWER_TIMEOUT, &t->seconds);
}

int LoadSilenceWarn(TIME_SETTING* t)
{
    t->text = Value(SET_SILENCE_WARN);
    return LoadSeconds(SET_SILENCE_WARN, &t->seconds);
}

int LoadLevelThresholds(LEVEL_THRESHOLDS* t)
{
    if (LoadLevel(SET_LEVEL_IN, &t->in) != 0)
        return -1;
    if (LoadLevel(SET_LEVEL_OUT, &t->out) != 0)
        return -1;
    return CheckStep(*t);
}

int CheckAttnSettings()
{
    double seconds;
    TIME_SETTING time;
    LEVEL_THRESHOLDS t;
    if (LoadAttnTimeout(&seconds) != 0 || LoadSwitchWait(&seconds) != 0)
        return -1;
    if (LoadAnswerTimeout(&time) != 0 || LoadSilenceWarn(&time) != 0)
        return -1;
    return LoadLevelThresholds(&t);
}

int LoadKeepalive(KEEPALIVE* ka)
{
    const char* v = Value(SET_KEEPALIVE);
    if (ParseKeepalive(v, ka) != 0) {
        Refuse(SET_KEEPALIVE, ShownPeerText(v) + " is not idle,interval,count in whole seconds" +
                                  " (idle and interval 1 to " + std::to_string(KEEPALIVE_TIME_MAX) +
                                  ", count 1 to " + std::to_string(KEEPALIVE_COUNT_MAX) + ")");
        return -1;
    }
    return 0;
}

int ShowSettings()
{
    int result = 0;
    for (const SETTING_ROW& row : SETTINGS)
        if (ShowSetting(row) != 0)
            result = -1;
    return result;
}
