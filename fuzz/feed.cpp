#include "feed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "StructMsg.h"
#include "fileio.h"
#include "sock.h"

void FeedEnsureSock()
{
    // Never connected: the records reach the socket pair through nsid, and
    // the object only has to exist. It lives until the process ends.
    if (pSock == nullptr)
        pSock = new SOCK(AF_UNIX, SOCK_STREAM, 0);
}

int FeedPairOpen(FEED* f)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    f->writer = fds[0];
    f->reader = fds[1];
    return 0;
}

int FeedOpen(FEED* f, const uint8_t* data, size_t n)
{
    if (FeedPairOpen(f) != 0)
        return -1;
    // No wait: an image larger than the socket buffer fails rather than
    // blocking for ever, since nobody reads yet.
    if (SendFully(f->writer, data, n, SEND_WAIT{0, nullptr, 0}) != 0 || shutdown(f->writer, SHUT_WR) != 0) {
        FeedClose(f);
        return -1;
    }
    return 0;
}

std::vector<uint8_t> FeedReadAll(FEED* f)
{
    // The sender is done: shut its side so that the reads below end.
    shutdown(f->writer, SHUT_WR);
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    for (;;) {
        ssize_t r = recv(f->reader, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.insert(out.end(), chunk, chunk + r);
    }
    return out;
}

size_t FeedDrain(FEED* f)
{
    return FeedReadAll(f).size();
}

void FeedClose(FEED* f)
{
    close(f->writer);
    close(f->reader);
}
