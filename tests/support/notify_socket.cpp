#include "notify_socket.h"

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ts {

NotifySocket::NotifySocket(const std::string& path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() > sizeof sa.sun_path)
        return;
    bool abstract = path[0] == '@';
    if (!abstract)
        unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    // The address is exactly the name's bytes: a path that fills sun_path
    // goes without its NUL, as the kernel allows; an abstract name is the
    // bytes after the leading NUL.
    memcpy(sa.sun_path, path.data(), path.size());
    if (abstract)
        sa.sun_path[0] = '\0';
    socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path.size());
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), len) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

NotifySocket::~NotifySocket()
{
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::string> NotifySocket::Received()
{
    std::vector<std::string> got;
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
        got.push_back(std::string(buf, (size_t)n));
    return got;
}

} // namespace ts
