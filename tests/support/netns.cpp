/*
 * Runs a test body on a short-lived thread with its own network namespace and switches that
 * namespace's loopback. unshare moves only the calling thread, so TakeLoopbackDown belongs inside
 * body or a thread it starts; elsewhere it would act on the process's own loopback.
 */
#include "netns.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ts {

namespace {

// Brings the loopback interface of the calling thread's network namespace
// up or down; 0, or -1 with errno.
int SetLoopback(bool up)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
    // The current flags are read first so that only IFF_UP changes.
    int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
    if (rc == 0) {
        ifr.ifr_flags = (short)(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
        rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    // close may overwrite errno, which the callers turn into their message.
    int err = errno;
    close(fd);
    errno = err;
    return rc;
}

} // namespace

std::string InNetworkNamespace(const std::function<std::string()>& body)
{
    std::string why;
    std::thread ns([&] {
        if (unshare(CLONE_NEWNET) != 0)
            why = std::string("cannot make a network namespace: ") + strerror(errno);
        else if (SetLoopback(true) != 0)
            why = std::string("cannot bring the namespace's loopback up: ") + strerror(errno);
        else
            why = body();
    });
    // The thread writes why by reference, so it must end before why is returned.
    ns.join();
    return why;
}

std::string TakeLoopbackDown()
{
    if (SetLoopback(false) != 0)
        return std::string("cannot take the loopback down: ") + strerror(errno);
    return "";
}

} // namespace ts
