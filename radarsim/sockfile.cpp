// The socket files radarsim binds, its local listening socket and its
// control socket: what may stand at their paths before the bind, the
// modes they get, and how they come to their paths.
//
// A socket file is bound under a temporary name beside its path and made
// ready there (listening, its group given); only then is it renamed to
// its path. A bound socket stays bound when its file is renamed. So a
// client that connects or sends the moment it finds the path is taken,
// never refused or kept out by the group.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "server-private.h"
#include "sock.h"

// The address of the local socket at path, cut to the room of its path
// field (the paths radarsim is given, and their temporary names, fit);
// its length.
static socklen_t LocalAddress(struct sockaddr_un* a, const char* path)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    snprintf(a->sun_path, sizeof a->sun_path, "%s", path);
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(a->sun_path) + 1);
}

// Whether anybody serves the socket file at path: a connect of the same
// type reaches a bound socket, and is refused when its owner is gone.
// 1: nobody does (the file is stale), 0: somebody does, -1: unknown, with
// errno.
static int StaleSocket(const char* path, int type)
{
    struct sockaddr_un a;
    socklen_t len = LocalAddress(&a, path);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc = connect(fd, (struct sockaddr*)&a, len);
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

// The temporary name beside path for the try'th bind: in path's folder, a
// dot, path's last part, a dot, radarsim's process number, a dot and the
// try, as ".sim.4711.0". No other radarsim binds the same name; a name
// that is taken is one a radarsim of the same number left when it was
// killed before its rename, and the next try passes it by. 0, or -1 when
// it does not fit.
static int TemporaryName(const char* path, int attempt, char* temp, size_t size)
{
    const char* slash = strrchr(path, '/');
    int folder = slash != nullptr ? (int)(slash - path + 1) : 0;
    int n = snprintf(temp, size, "%.*s.%s.%ld.%d", folder, path, path + folder, (long)getpid(), attempt);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

// Binds fd to temp with the mode SOCKET_FILE_MODE. A socket file gets its
// mode when it is bound, from the umask: the umask is set for the bind
// alone, so the mode is the same whatever umask radarsim was started with.
static int BindWithMode(int fd, const char* temp)
{
    struct sockaddr_un a;
    socklen_t len = LocalAddress(&a, temp);
    mode_t old = umask(0777 & ~SOCKET_FILE_MODE);
    int rc = bind(fd, (struct sockaddr*)&a, len);
    int e = errno;
    umask(old);
    errno = e;
    return rc;
}

int BindSocketFile(SOCK* s, const char* path, SOCKET_FILE* file)
{
    file->path = path;
    for (int attempt = 0; attempt < SOCKET_TEMP_TRIES; attempt++) {
        if (TemporaryName(path, attempt, file->temp, sizeof file->temp) != 0) {
            errno = ENAMETOOLONG;
            break;
        }
        if (BindWithMode(s->fd(), file->temp) == 0)
            return 0;
        if (errno != EADDRINUSE)
            break;
    }
    ErrMsg("Error in 'bind'", file->temp, errno);
    return -1;
}

int PlaceSocketFile(const SOCKET_FILE* file)
{
    // Never over a file that came to the path after it was cleared:
    // another radarsim may serve it by now.
    if (renameat2(AT_FDCWD, file->temp, AT_FDCWD, file->path, RENAME_NOREPLACE) == 0)
        return 0;
    ErrMsg("Error in 'rename'", file->path, errno);
    DropSocketFile(file);
    return -1;
}

void DropSocketFile(const SOCKET_FILE* file)
{
    unlink(file->temp);
}

int ListenAtSocketFile(SOCK* s, const char* path)
{
    SOCKET_FILE file;
    if (BindSocketFile(s, path, &file) != 0)
        return -1;
    if (s->listen(BACKLOG_NUM) != 0) {
        ErrMsg("Error in 'listen'", path, errno);
        DropSocketFile(&file);
        return -1;
    }
    return PlaceSocketFile(&file);
}
