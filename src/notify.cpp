// Notifications of the service manager (see notify.h).
#include "notify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

namespace {

enum { MESSAGE_MAX = 256 };

// The library by its soname, as the dynamic loader would find it for a
// linked program.
const char LIBSYSTEMD[] = "libsystemd.so.0";

typedef decltype(&sd_notify) SD_NOTIFY;

// sd_notify of libsystemd, loaded at the first notification when the
// service manager has named its socket; null outside systemd, or when the
// library cannot be loaded. Loaded on demand because libsystemd brings
// five more libraries, a third more resident memory, into every run.
SD_NOTIFY Notifier()
{
    // The socket is looked up at each call, as sd_notify itself does; the
    // library is loaded once.
    const char* socket = getenv("NOTIFY_SOCKET");
    if (socket == nullptr || socket[0] == '\0')
        return nullptr;
    static bool tried = false;
    static SD_NOTIFY notify = nullptr;
    if (tried)
        return notify;
    tried = true;
    void* lib = dlopen(LIBSYSTEMD, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return nullptr;
    void* sym = dlsym(lib, "sd_notify");
    // POSIX guarantees that dlsym's object pointer converts to the
    // function's own type.
    notify = reinterpret_cast<SD_NOTIFY>(sym);
    return notify;
}

// A failed notification changes nothing in the run: the service manager
// then shows an older status, and the client's own output is unchanged.
// errno is kept, since the end report prints the text of the last error.
void Send(const char* text)
{
    int saved = errno;
    SD_NOTIFY notify = Notifier();
    if (notify != nullptr)
        notify(0, text);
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

namespace {

void FormatSwitchStart(const SWITCH_START_STATUS& s, char* buf, size_t size)
{
    snprintf(buf, size, "STATUS=Starting switch-%s program %s: level %.2f dB %s %.2f dB at attenuation %d dB", s.word,
             s.path, s.level, s.relation, s.threshold, s.att);
}

void FormatNotTaken(const SWITCH_EPISODE_STATUS& s, const char* start, char* buf, size_t size)
{
    snprintf(buf, size, "%sttenuator still %d dB after the switch-%s program ran %d times; check the switch and its wiring",
             start, s.att, s.word, s.starts);
}

} // namespace

void NotifySwitchStart(const SWITCH_START_STATUS& s)
{
    char text[MESSAGE_MAX];
    FormatSwitchStart(s, text, sizeof text);
    Send(text);
}

void NotifySwitchNotTaken(const SWITCH_EPISODE_STATUS& s)
{
    char text[MESSAGE_MAX];
    FormatNotTaken(s, "STATUS=A", text, sizeof text);
    Send(text);
}

void NotifySwitchTaken(const SWITCH_EPISODE_STATUS& s)
{
    char text[MESSAGE_MAX];
    snprintf(text, sizeof text, "STATUS=Attenuator now %d dB after the switch-%s program ran %d times", s.att, s.word,
             s.starts);
    Send(text);
}

void NotifyLevelSwitchNotTaken(const LEVEL_STATUS& level, const SWITCH_EPISODE_STATUS& s)
{
    char text[MESSAGE_MAX];
    FormatLevel(level, text, sizeof text);
    size_t used = strlen(text);
    FormatNotTaken(s, "; a", text + used, sizeof text - used);
    Send(text);
}
