// Settings of the gain-control client: registration name and password and
// the paths of the two attenuator programs, from the environment.
#include "settings.h"

#include <cerrno>
#include <cmath>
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
const KEEPALIVE DEFAULT_KEEPALIVE = {60, 10, 6};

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
    const char* v = Setting("ATTNWATCH_ATTN_TIMEOUT", nullptr);
    if (v == nullptr) {
        *seconds = DEFAULT_ATTN_TIMEOUT;
        return 0;
    }
    char* end;
    errno = 0;
    double t = strtod(v, &end);
    // Decimal seconds only: no blanks, no hexadecimal, no nan or inf.
    bool plain = strspn(v, "0123456789.") == strlen(v);
    if (!plain || end == v || *end != '\0' || errno != 0 || !std::isfinite(t) || t <= 0.0 ||
        t > ATTN_TIMEOUT_MAX) {
        std::cout << "Setting ATTNWATCH_ATTN_TIMEOUT refused: " << v << " is not a time in seconds above 0 and at most "
                  << ATTN_TIMEOUT_MAX << std::endl;
        return -1;
    }
    *seconds = t;
    return 0;
}

int LoadKeepalive(KEEPALIVE* ka)
{
    const char* v = Setting("ATTNWATCH_KEEPALIVE", nullptr);
    if (v == nullptr) {
        *ka = DEFAULT_KEEPALIVE;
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
