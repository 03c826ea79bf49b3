#include "fileio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.h"

namespace {

// Steps over the taken bytes at the front of iov.
void StepOver(struct iovec*& iov, int& count, size_t taken)
{
    while (count > 0 && taken >= iov[0].iov_len) {
        taken -= iov[0].iov_len;
        iov++;
        count--;
    }
    if (count > 0) {
        iov[0].iov_base = static_cast<char*>(iov[0].iov_base) + taken;
        iov[0].iov_len -= taken;
    }
    // Buffers of no bytes left at the end would make a last write of none.
    while (count > 0 && iov[count - 1].iov_len == 0)
        count--;
}

// The wait for room on fd: until it has room, the deadline passes or
// stop_check_ms, whichever comes first. What poll says is not looked at:
// the send that follows tells.
void WaitForRoom(int fd, double deadline, int stop_check_ms)
{
    double left_ms = (deadline - MonotonicSeconds()) * 1000.0;
    if (stop_check_ms > 0 && left_ms > (double)stop_check_ms)
        left_ms = (double)stop_check_ms;
    // poll's limit is an int of milliseconds: a day at a time.
    if (left_ms > 86400000.0)
        left_ms = 86400000.0;
    int ms = (int)ceil(left_ms);
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, ms > 0 ? ms : 0);
}

// The one loop of both: writev on a descriptor as it is when wait is
// nullptr, else a send that never blocks, waited for as wait says.
int TransferAll(int fd, struct iovec* iov, int count, const SEND_WAIT* wait)
{
    StepOver(iov, count, 0);
    double limit = wait != nullptr ? (double)wait->limit_s : 0.0;
    double deadline = MonotonicSeconds() + limit;
    while (count > 0) {
        if (wait != nullptr && wait->stop != nullptr && wait->stop() != 0) {
            errno = EINTR;
            return -1;
        }
        ssize_t w;
        if (wait == nullptr) {
            w = writev(fd, iov, count);
        } else {
            struct msghdr m = {};
            m.msg_iov = iov;
            m.msg_iovlen = (size_t)count;
            w = sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (w > 0) {
            StepOver(iov, count, (size_t)w);
            // The limit is on a peer that takes nothing.
            deadline = MonotonicSeconds() + limit;
            continue;
        }
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (wait == nullptr || (errno != EAGAIN && errno != EWOULDBLOCK))
            return -1;
        if (MonotonicSeconds() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
        WaitForRoom(fd, deadline, wait->stop_check_ms);
    }
    return 0;
}

} // namespace

int WriteFullyV(int fd, struct iovec* iov, int count)
{
    return TransferAll(fd, iov, count, nullptr);
}

int WriteFully(int fd, const void* buf, size_t n)
{
    struct iovec iov = {const_cast<void*>(buf), n};
    return TransferAll(fd, &iov, 1, nullptr);
}

int SendFully(int fd, const void* buf, size_t n, const SEND_WAIT& wait)
{
    struct iovec iov = {const_cast<void*>(buf), n};
    return TransferAll(fd, &iov, 1, &wait);
}

int BeginReplacement(REPLACEMENT* r)
{
    if (r->unique) {
        r->fd = mkostemp(&r->tmp[0], O_CLOEXEC);
    } else {
        // Left by an earlier process of the same number (a crash between
        // open and rename).
        unlink(r->tmp.c_str());
        r->fd = open(r->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    return r->fd < 0 ? -1 : 0;
}

void AbandonReplacement(REPLACEMENT* r)
{
    int saved = errno;
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
    unlink(r->tmp.c_str());
    errno = saved;
}

int CommitReplacement(REPLACEMENT* r, const char* path)
{
    int rc = fchmod(r->fd, r->mode);
    if (rc == 0 && r->sync)
        rc = fsync(r->fd);
    int saved = errno;
    if (close(r->fd) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    r->fd = -1;
    if (rc == 0 && rename(r->tmp.c_str(), path) != 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0)
        unlink(r->tmp.c_str());
    errno = saved;
    return rc;
}

int ReplaceFileWith(REPLACEMENT* r, const char* path, const void* data, size_t n)
{
    if (BeginReplacement(r) != 0)
        return -1;
    if (WriteFully(r->fd, data, n) != 0) {
        AbandonReplacement(r);
        return -1;
    }
    return CommitReplacement(r, path);
}
