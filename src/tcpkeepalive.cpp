#include "tcpkeepalive.h"

namespace {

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

} // namespace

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
