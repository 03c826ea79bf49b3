// Loaded into a program under test ahead of the C library (LD_PRELOAD):
// notes each fsync, fdatasync and rename the program makes, in order, one
// line each in the file that SYNC_TRACE names, then makes the call. A line
// is "fsync<TAB>path" or "rename<TAB>from<TAB>to", every path absolute, so
// that a test can tell which file reached the disk before which rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

void Note(const std::string& line)
{
    int saved = errno;
    const char* log = getenv("SYNC_TRACE");
    int fd = log != nullptr ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        ssize_t n = write(fd, line.data(), line.size());
        (void)n; // a line lost shows as a failure of the test that reads it
        close(fd);
    }
    errno = saved;
}

std::string PathOfFd(int fd)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : "?";
}

// path as seen from the folder dirfd (AT_FDCWD: the working folder),
// resolved when it exists.
std::string AtPath(int dirfd, const char* path)
{
    std::string full = path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        std::string base = dirfd != AT_FDCWD ? PathOfFd(dirfd) : getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
        full = base + "/" + path;
    }
    char buf[PATH_MAX];
    return realpath(full.c_str(), buf) != nullptr ? std::string(buf) : full;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    Note("fsync\t" + PathOfFd(fd) + "\n");
    static auto real = Next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    Note("fsync\t" + PathOfFd(fd) + "\n");
    static auto real = Next<int (*)(int)>("fdatasync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    Note("rename\t" + AtPath(AT_FDCWD, from) + "\t" + AtPath(AT_FDCWD, to) + "\n");
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int renameat(int fromdir, const char* from, int todir, const char* to)
{
    Note("rename\t" + AtPath(fromdir, from) + "\t" + AtPath(todir, to) + "\n");
    static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromdir, from, todir, to);
}

extern "C" int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags)
{
    Note("rename\t" + AtPath(fromdir, from) + "\t" + AtPath(todir, to) + "\n");
    static auto real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(fromdir, from, todir, to, flags);
}
