// The played service manager's end of the notification socket: a datagram
// socket bound at a path, or at "@" and a name in the abstract namespace,
// as NOTIFY_SOCKET names them; a path may fill the address whole (108
// bytes, no NUL).
#ifndef TESTSUPPORT_NOTIFY_SOCKET_H
#define TESTSUPPORT_NOTIFY_SOCKET_H

#include <string>
#include <vector>

namespace ts {

class NotifySocket {
public:
    // A socket file left at path by an earlier case is removed first.
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool Good() const { return fd_ >= 0; }
    // Every datagram that has arrived since the last call, in order.
    std::vector<std::string> Received();

private:
    int fd_ = -1;
};

} // namespace ts

#endif
