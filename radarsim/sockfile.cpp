// The socket files radarsim binds, its local listening socket and its
// control socket: what may stand at their paths before the bind, and the
// modes they get.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "server-private.h"
#include "sock.h"

// Whether anybody serves the socket file at path: a connect of the same
// type reaches a bound socket, and is refused when its owner is gone.
// 1: nobody does (the file is stale), 0: somebody does, -1: unknown, with
// errno.
static int StaleSocket(const char* path, int type)
{
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc = connect(fd, (struct sockaddr*)&a, sizeof a);
    int e = errno;
    close(fd);
    if (rc == 0 || e == EPROTOTYPE || e == EAGAIN)
        return 0; // bound, of the other type, or a listener with a full backlog
    errno = e;
    return e == ECONNREFUSED ? 1 : -1;
}

const char* ClearSocketPath(const char* path, int type, char* why, size_t size)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return nullptr;
        snprintf(why, size, "%s", strerror(errno));
        return why;
    }
    if (!S_ISSOCK(st.st_mode))
        return "the path exists and is not a socket; it is left as it is";
    int stale = StaleSocket(path, type);
    if (stale == 0)
        return "another program serves it";
    if (stale < 0) {
        snprintf(why, size, "cannot tell whether another program serves it: %s", strerror(errno));
        return why;
    }
    // Left by a radarsim that was killed: nobody can be reached through it.
    if (unlink(path) != 0) {
        snprintf(why, size, "cannot remove the stale socket: %s", strerror(errno));
        return why;
    }
    EvtInfMsg("Stale socket removed: nobody served it", path);
    return nullptr;
}

int BindSocketFile(SOCK* s, const char* path)
{
    // A socket file gets its mode when it is bound, from the umask: the
    // umask is set for the bind alone, so the mode is the same whatever
    // umask radarsim was started with.
    mode_t old = umask(0777 & ~SOCKET_FILE_MODE);
    int rc = s->bind(path, -1);
    umask(old);
    return rc;
}
