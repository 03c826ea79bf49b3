// Notifications of the service manager (see notify.h).
#include "notify.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <systemd/sd-daemon.h>

namespace {

enum { MESSAGE_MAX = 256 };

// A failed notification changes nothing in the run: the service manager
// then shows an older status, and the client's own output is unchanged.
// errno is kept, since the end report prints the text of the last error.
void Send(const char* text)
{
    int saved = errno;
    sd_notify(0, text);
    errno = saved;
}

void FormatReady(char* buf, size_t size)
{
    snprintf(buf, size, "READY=1\nSTATUS=Registered with the radar data server, waiting for the parameter block");
}

void FormatLevel(const LEVEL_STATUS& s, char* buf, size_t size)
{
    // Radar time in UTC: the service manager's readers are anywhere.
    time_t t = (time_t)s.last_tm;
    struct tm tmv;
    char when[32] = "?";
    if (gmtime_r(&t, &tmv) != nullptr)
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tmv);
    const char* plural = s.frames == 1 ? "" : "s";
    if (s.operating)
        snprintf(buf, size, "STATUS=Level %.2f dB at attenuation %d dB; window of %d frame%s, last frame %s",
                 (double)s.level, s.att, s.frames, plural, when);
    else
        snprintf(buf, size,
                 "STATUS=Radar idle (not transmitting) at attenuation %d dB; window of %d frame%s, last frame %s",
                 s.att, s.frames, plural, when);
}

void FormatSuspended(char* buf, size_t size)
{
    snprintf(buf, size, "STATUS=Transmission suspended, waiting for the initialization sequence");
}

} // namespace

void NotifyReady()
{
    char text[MESSAGE_MAX];
    FormatReady(text, sizeof text);
    Send(text);
}

void NotifyLevel(const LEVEL_STATUS& s)
{
    char text[MESSAGE_MAX];
    FormatLevel(s, text, sizeof text);
    Send(text);
}

void NotifySuspended()
{
    char text[MESSAGE_MAX];
    FormatSuspended(text, sizeof text);
    Send(text);
}
