// Loaded into radarsim ahead of the C library (LD_PRELOAD): at each listen
// and fchownat, before the real call, it notes in the file SOCKFILE_NOTES
// whether each path of SOCKFILE_WATCH (names separated by ':') is there,
// one line a call: "listen sim absent ctl absent". That is what a client
// could have found in the moment before the socket listens or gets its
// group. SOCKFILE_TAKE, "call:path", makes a plain file at path at the
// first such call, as another program taking the path in that moment
// would; SOCKFILE_FAIL names the call that fails (EPERM) instead.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Notes the watched paths for the call named; -1 when this call is to
// fail, else 0.
int Watch(const char* call)
{
    int saved = errno;
    std::string line = call;
    const char* watch = getenv("SOCKFILE_WATCH");
    std::string names = watch != nullptr ? watch : "";
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find(':', at);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(at, end - at);
        struct stat st;
        line += " " + name + (lstat(name.c_str(), &st) == 0 ? " present" : " absent");
        at = end + 1;
    }
    line += "\n";
    const char* notes = getenv("SOCKFILE_NOTES");
    if (notes != nullptr) {
        int fd = open(notes, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, line.data(), line.size()) < 0) {
                // The missing line fails the test that reads the notes.
            }
            close(fd);
        }
    }
    static bool taken = false;
    const char* take = getenv("SOCKFILE_TAKE");
    size_t len = strlen(call);
    if (take != nullptr && !taken && strncmp(take, call, len) == 0 && take[len] == ':') {
        taken = true;
        int fd = open(take + len + 1, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    const char* fail = getenv("SOCKFILE_FAIL");
    if (fail != nullptr && strcmp(fail, call) == 0) {
        errno = EPERM;
        return -1;
    }
    errno = saved;
    return 0;
}

} // namespace

extern "C" int listen(int fd, int backlog)
{
    static auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "listen"));
    if (Watch("listen") != 0)
        return -1;
    return real(fd, backlog);
}

extern "C" int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags)
{
    static auto real =
        reinterpret_cast<int (*)(int, const char*, uid_t, gid_t, int)>(dlsym(RTLD_NEXT, "fchownat"));
    if (Watch("fchownat") != 0)
        return -1;
    return real(dirfd, path, owner, group, flags);
}
