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
    if (path.empty() || path.size() >= sizeof sa.sun_path)
        return;
    bool abstract = path[0] == '@';
    if (!abstract)
        unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    socklen_t len = sizeof sa;
    if (abstract) {
        // The name is the bytes after the leading NUL, without a terminator.
        sa.sun_path[0] = '\0';
        len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path.size());
    }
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
