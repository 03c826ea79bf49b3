// Settings of the gain-control client, from the environment (see settings.h).
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Service.h"
#include "envvar.h"

namespace {

const char DEFAULT_REGISTRATION[] = "atten";
const char DEFAULT_ATTN_ON[] = "/home/data/bin/SwitchAttn10on";
const char DEFAULT_ATTN_OFF[] = "/home/data/bin/SwitchAttn10off";
const double DEFAULT_ATTN_TIMEOUT = 30.0;
const double DEFAULT_SWITCH_WAIT = 60.0;
// The registration's time limit, and the silence before a warning: a
// server answers in milliseconds, and sends a frame at least every few
// seconds while it transmits. The texts are what the lines print when unset.
const double DEFAULT_ANSWER_TIMEOUT = 30.0;
const char DEFAULT_ANSWER_TIMEOUT_TEXT[] = "30";
const double DEFAULT_SILENCE_WARN = 300.0;
const char DEFAULT_SILENCE_WARN_TEXT[] = "300";
// The thresholds of the attenuator, dB: in above the first at 0 dB, out
// below the second at 10 dB. The texts are what a refusal names when the
// setting is unset.
const double DEFAULT_LEVEL_IN = 83.0;
const double DEFAULT_LEVEL_OUT = 68.0;
const char DEFAULT_LEVEL_IN_TEXT[] = "83";
const char DEFAULT_LEVEL_OUT_TEXT[] = "68";

// An unset or empty variable counts as absent.
const char* Setting(const char* var, const char* fallback)
{
    return EnvOr(var, fallback);
}

// Copies value into a zero-filled field of max characters plus the NUL.
int CopyField(char* field, size_t max, const char* var, const char* value)
{
    size_t len = strlen(value);
    if (len > max) {
        std::cout << "Setting " << var << " refused: " << len
                  << " characters, at most " << max << " fit the registration record" << std::endl;
        return -1;
    }
    memset(field, 0, max + 1);
    memcpy(field, value, len);
    return 0;
}

// Reads a decimal number from 1 to max at *p, up to the next comma or the
// end; leaves *p behind it. -1 for anything else.
int WholeNumber(const char** p, int max)
{
    const char* s = *p;
    long v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > max)
            return -1;
        s++;
        digits++;
    }
    if (digits == 0 || v < 1)
        return -1;
    *p = s;
    return (int)v;
}

int ParseKeepalive(const char* text, KEEPALIVE* ka)
{
    const char* p = text;
    ka->idle = WholeNumber(&p, KEEPALIVE_TIME_MAX);
    if (ka->idle < 0 || *p++ != ',')
        return -1;
    ka->interval = WholeNumber(&p, KEEPALIVE_TIME_MAX);
    if (ka->interval < 0 || *p++ != ',')
        return -1;
    ka->count = WholeNumber(&p, KEEPALIVE_COUNT_MAX);
    if (ka->count < 0 || *p != '\0')
        return -1;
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
    errno = 0;
    double d = strtod(v, nullptr);
    if (errno != 0 || !std::isfinite(d))
        return -1;
    *value = d;
    return 0;
}

// A time in decimal seconds from ATTN_SECONDS_MIN to ATTN_SECONDS_MAX.
int LoadSeconds(const char* var, double fallback, double* seconds)
{
    const char* v = Setting(var, nullptr);
    if (v == nullptr) {
        *seconds = fallback;
        return 0;
    }
    double t;
    if (ParseDecimal(v, false, &t) != 0 || t < ATTN_SECONDS_MIN || t > ATTN_SECONDS_MAX) {
        // The bounds as written in the documentation, whatever format the
        // stream is set to.
        char bounds[64];
        snprintf(bounds, sizeof bounds, "of at least %g and at most %d", ATTN_SECONDS_MIN, ATTN_SECONDS_MAX);
        std::cout << "Setting " << var << " refused: " << v << " is not a time in seconds " << bounds << std::endl;
        return -1;
    }
    *seconds = t;
    return 0;
}

// A level in decimal dB, any finite value.
int LoadLevel(const char* var, double fallback, double* level)
{
    const char* v = Setting(var, nullptr);
    if (v == nullptr) {
        *level = fallback;
        return 0;
    }
    if (ParseDecimal(v, true, level) != 0) {
        std::cout << "Setting " << var << " refused: " << v << " is not a level in decimal dB" << std::endl;
        return -1;
    }
    return 0;
}

} // namespace

int LoadRegistration(char* name, char* pass)
{
    if (CopyField(name, SETTING_NAME_MAX, "ATTNWATCH_NAME", Setting("ATTNWATCH_NAME", DEFAULT_REGISTRATION)) != 0)
        return -1;
    return CopyField(pass, SETTING_PASS_MAX, "ATTNWATCH_PASS", Setting("ATTNWATCH_PASS", DEFAULT_REGISTRATION));
}

void ApplyLogDirSetting()
{
    SetLogDir(Setting("ATTNWATCH_LOG_DIR", nullptr));
}

const char* AttnOnProgram()
{
    return Setting("ATTNWATCH_ATTN_ON", DEFAULT_ATTN_ON);
}

const char* AttnOffProgram()
{
    return Setting("ATTNWATCH_ATTN_OFF", DEFAULT_ATTN_OFF);
}

int LoadAttnTimeout(double* seconds)
{
    return LoadSeconds("ATTNWATCH_ATTN_TIMEOUT", DEFAULT_ATTN_TIMEOUT, seconds);
}

int LoadSwitchWait(double* seconds)
{
    return LoadSeconds("ATTNWATCH_SWITCH_WAIT", DEFAULT_SWITCH_WAIT, seconds);
}

int LoadAnswerTimeout(TIME_SETTING* t)
{
    t->text = Setting("ATTNWATCH_ANSWER_TIMEOUT", DEFAULT_ANSWER_TIMEOUT_TEXT);
    return LoadSeconds("ATTNWATCH_ANSWER_TIMEOUT", DEFAULT_ANSWER_TIMEOUT, &t->seconds);
}

int LoadSilenceWarn(TIME_SETTING* t)
{
    t->text = Setting("ATTNWATCH_SILENCE_WARN", DEFAULT_SILENCE_WARN_TEXT);
    return LoadSeconds("ATTNWATCH_SILENCE_WARN", DEFAULT_SILENCE_WARN, &t->seconds);
}

int LoadLevelThresholds(LEVEL_THRESHOLDS* t)
{
    if (LoadLevel("ATTNWATCH_LEVEL_IN", DEFAULT_LEVEL_IN, &t->in) != 0)
        return -1;
    if (LoadLevel("ATTNWATCH_LEVEL_OUT", DEFAULT_LEVEL_OUT, &t->out) != 0)
        return -1;
    // Out at or above in would switch the attenuator back and forth at
    // every report once the level lies between them.
    if (!(t->out < t->in)) {
        std::cout << "Setting ATTNWATCH_LEVEL_OUT refused: " << Setting("ATTNWATCH_LEVEL_OUT", DEFAULT_LEVEL_OUT_TEXT)
                  << " is not below ATTNWATCH_LEVEL_IN " << Setting("ATTNWATCH_LEVEL_IN", DEFAULT_LEVEL_IN_TEXT)
                  << std::endl;
        return -1;
    }
    return 0;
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
    const char* v = Setting("ATTNWATCH_KEEPALIVE", nullptr);
    if (v == nullptr) {
        *ka = KEEPALIVE_DEFAULT;
        return 0;
    }
    if (ParseKeepalive(v, ka) != 0) {
        std::cout << "Setting ATTNWATCH_KEEPALIVE refused: " << v << " is not idle,interval,count in whole seconds"
                  << " (idle and interval 1 to " << KEEPALIVE_TIME_MAX << ", count 1 to " << KEEPALIVE_COUNT_MAX
                  << ")" << std::endl;
        return -1;
    }
    return 0;
}
