/*
 * Sets the three probe settings on a TCP socket and then switches probing on, stopping at the
 * first option refused, which is reported by name with its errno.
 */
#include "keepalive.h"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "Service.h"

namespace {

int SetOption(int fd, int level, int name, int value, const char* what)
{
    if (setsockopt(fd, level, name, &value, sizeof value) == 0)
        return 0;
    ErrMsg("Error in 'setsockopt'", what, errno);
    return -1;
}

} // namespace

int EnableKeepalive(int fd, const KEEPALIVE& ka)
{
    if (SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, ka.idle, "TCP_KEEPIDLE") != 0 ||
        SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, ka.interval, "TCP_KEEPINTVL") != 0 ||
        SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, ka.count, "TCP_KEEPCNT") != 0)
        return -1;
    // Comes last, so that this call does not start probing before ka's times are in place.
    return SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
}
