// Notifications of the service manager (see notify.h).
#include "notify.h"

#include <cerrno>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum { MESSAGE_MAX = 256 };

// The service manager's socket as NOTIFY_SOCKET names it (sd_notify(3)): an
// absolute path, or "@" and a name in the abstract namespace, where the
// name's first byte becomes a NUL. Anything else (unset, empty, a form we
// do not speak) gives -1 and no message. Returns the address length.
int NotifyAddress(struct sockaddr_un* sa)
{
    const char* name = getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return -1;
    size_t len = strlen(name);
    if (len < 2 || len > sizeof sa->sun_path)
        return -1;
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    memcpy(sa->sun_path, name, len);
    if (sa->sun_path[0] == '@')
        sa->sun_path[0] = '\0';
    // An abstract name is exactly its bytes; a path may go without its NUL.
    return (int)(offsetof(struct sockaddr_un, sun_path) + len);
}

// One datagram to the service manager, from a socket of our own made for
// it. MSG_DONTWAIT: when the service manager's queue is full the message is
// dropped (EAGAIN) instead of blocking the client, which would then neither
// follow the server nor end on SIGTERM. A failed notification changes
// nothing in the run: the service manager shows an older status, and the
// client's own output is unchanged. errno is kept, since the end report
// prints the text of the last error.
void Send(const char* text)
{
    int saved = errno;
    struct sockaddr_un sa;
    int len = NotifyAddress(&sa);
    if (len > 0) {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sendto(fd, text, strlen(text), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&sa),
                   (socklen_t)len);
            close(fd);
        }
    }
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
                 (double)s.level, s.att_val, s.frames, plural, when);
    else
        snprintf(buf, size,
                 "STATUS=Radar idle (not transmitting) at attenuation %d dB; window of %d frame%s, last frame %s",
                 s.att_val, s.frames, plural, when);
}

void FormatSuspended(char* buf, size_t size)
{
    snprintf(buf, size, "STATUS=Transmission suspended, waiting for the initialization sequence");
}

void FormatStopping(const char* reason, char* buf, size_t size)
{
    snprintf(buf, size, "STOPPING=1\nSTATUS=Run ended: %s", reason);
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

void NotifyStopping(const char* reason)
{
    char text[MESSAGE_MAX];
    FormatStopping(reason, text, sizeof text);
    Send(text);
}

void NotifyOperatorText(const char* text)
{
    static const char KEY[] = "STATUS=";
    char status[MESSAGE_MAX];
    snprintf(status, sizeof status, "%s%s", KEY, text);
    // The text's first letter, or the NUL of an empty text.
    char* first = status + sizeof KEY - 1;
    *first = (char)toupper((unsigned char)*first);
    Send(status);
}

void NotifyLevelAnd(const LEVEL_STATUS& level, const char* warning)
{
    char text[MESSAGE_MAX];
    FormatLevel(level, text, sizeof text);
    size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "; %s", warning);
    Send(text);
}
