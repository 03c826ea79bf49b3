// Loaded into attnwatch ahead of the C library (LD_PRELOAD): its connect
// returns only once the server has closed its end of the new connection
// (or after ten seconds), so that the client's first write always comes
// after the close, however the two processes are scheduled.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len)
{
    static auto real = reinterpret_cast<int (*)(int, const struct sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
    int rc = real(fd, addr, len);
    if (rc == 0) {
        struct pollfd p = {fd, POLLRDHUP, 0};
        poll(&p, 1, 10000);
    }
    return rc;
}
