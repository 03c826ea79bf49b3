/*
 * Plays a list of steps to one client from a background thread and records what happened. Start
 * opens the listening socket on the caller's thread and launches Run last, so the port is known
 * and the script, options and descriptor are settled before Run reads them. Run accepts one
 * connection and walks the steps through ReadBytes and SendBytes, then waits for the client's
 * close unless a step has already ended the connection. It fills result_ without a lock, so the
 * join in Finish is what lets the caller read it.
 */
#include "fake_server.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ts {

Step Expect(size_t n)
{
    return Step{STEP_EXPECT, std::string(), n, false, 0};
}

// The count is taken from bytes, so Run reads exactly that many before it compares.
Step ExpectBytes(const std::string& bytes)
{
    return Step{STEP_EXPECT, bytes, bytes.size(), true, 0};
}

Step Send(const std::string& bytes)
{
    return Step{STEP_SEND, bytes, 0, false, 0};
}

Step Stall(int ms)
{
    return Step{STEP_STALL, std::string(), 0, false, ms};
}

Step Close()
{
    return Step{STEP_CLOSE, std::string(), 0, false, 0};
}

Step AwaitFile(const std::string& path)
{
    return Step{STEP_AWAIT_FILE, path, 0, false, 0};
}

namespace {

// Waits up to ms for fd to become readable (or writable); 1 ready, 0 not.
int WaitFor(int fd, short events, int ms)
{
    pollfd p = {fd, events, 0};
    int r;
    // A signal only restarts the poll; another error counts as not ready.
    do {
        r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    // A hangup or socket error also makes poll return above 0, so the caller's next recv or send
    // is what reports it.
    return r > 0 ? 1 : 0;
}

bool FileComes(const std::string& path, int ms)
{
    // The file is looked for before the first sleep, so one that is already there succeeds even
    // with ms 0. With ms 12 the checks fall at 0, 5, 10 and 15, and the last one gives up.
    for (int waited = 0; access(path.c_str(), F_OK) != 0; waited += 5) {
        if (waited >= ms)
            return false;
        poll(nullptr, 0, 5);
    }
    return true;
}

std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xAF becomes "af ".
    // The space after each byte also parts the two dumps in Run's mismatch message.
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
        h += ' ';
    }
    return h;
}

int ListenTcp(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // getsockname has to follow bind, because port 0 is replaced by a real one only then.
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int ListenLocal(const std::string& path)
{
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    // The size must stay below that of sun_path because the copy below takes the NUL as well.
    if (path.size() >= sizeof a.sun_path)
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A socket file left at this path by an earlier run would make bind fail.
    unlink(path.c_str());
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FakeServer::~FakeServer()
{
    // The join comes first: Run may still be using listen_fd_, and destroying a joinable
    // std::thread terminates the process.
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (!options_.local_path.empty())
        unlink(options_.local_path.c_str());
}

int FakeServer::Start(const std::vector<Step>& script, const ServerOptions& options)
{
    script_ = script;
    options_ = options;
    listen_fd_ = options.local_path.empty() ? ListenTcp(&port_) : ListenLocal(options.local_path);
    if (listen_fd_ < 0) {
        result_.failures.push_back(std::string("cannot listen: ") + strerror(errno));
        return -1;
    }
    thread_ = std::thread(&FakeServer::Run, this);
    return 0;
}

ServerResult FakeServer::Finish()
{
    // After a failed Start or an earlier Finish there is nothing to join, and the stored result is
    // returned as it is.
    if (thread_.joinable())
        thread_.join();
    return result_;
}

// Sends bytes in the configured chunks, stopping at the cut; 0 sent, -1 cut
// or failed.
int FakeServer::SendBytes(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = bytes.size() - done;
        if (options_.chunk > 0 && n > options_.chunk)
            n = options_.chunk;
        // sent_ counts over all Send steps, so the cut is a position in the whole output. With
        // chunk 4 and cut_after 10 the pieces are 4, 4 and 2; the next round gets n = 0 and
        // reports the cut. Output that ends exactly at the cut does not set the flag, since the
        // loop ends first.
        if (options_.cut_after >= 0 && sent_ + (long)n > options_.cut_after)
            n = (size_t)(options_.cut_after - sent_);
        if (n == 0) {
            result_.cut = true;
            return -1;
        }
        if (!WaitFor(fd, POLLOUT, options_.timeout_ms)) {
            result_.failures.push_back("send timed out");
            return -1;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default kill the test process.
        ssize_t r = send(fd, bytes.data() + done, n, MSG_NOSIGNAL);
        if (r <= 0) {
            result_.failures.push_back(std::string("send failed: ") + strerror(errno));
            return -1;
        }
        // send may take fewer than n bytes, so the next round goes on from what was really taken.
        done += (size_t)r;
        sent_ += r;
    }
    return 0;
}

// Reads exactly n bytes; 0, or -1 when the client closed or stayed silent.
int FakeServer::ReadBytes(int fd, size_t n, std::string* out)
{
    char tmp[4096];
    // The target is the total size of out, so callers pass an empty string. A count of 0 returns
    // at once, and on failure the bytes that did arrive stay in out for Run to record.
    while (out->size() < n) {
        if (!WaitFor(fd, POLLIN, options_.timeout_ms))
            return -1;
        // Asking for no more than is missing leaves later bytes in the socket for the next Expect
        // step or the trailing text.
        size_t want = n - out->size();
        ssize_t r = recv(fd, tmp, want < sizeof tmp ? want : sizeof tmp, 0);
        if (r <= 0)
            return -1;
        out->append(tmp, (size_t)r);
    }
    return 0;
}

void FakeServer::Run()
{
    if (!WaitFor(listen_fd_, POLLIN, options_.timeout_ms)) {
        result_.failures.push_back("no client connected");
        return;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        result_.failures.push_back(std::string("accept failed: ") + strerror(errno));
        return;
    }
    result_.accepted = true;

    bool closed = false;
    for (size_t i = 0; i < script_.size() && !closed; i++) {
        const Step& st = script_[i];
        std::string got;
        switch (st.kind) {
        case STEP_EXPECT:
            if (ReadBytes(fd, st.count, &got) != 0) {
                // The partial read is kept too, so received still has one entry for each Expect
                // step that ran.
                result_.received.push_back(got);
                result_.failures.push_back("step " + std::to_string(i) + ": expected " + std::to_string(st.count) +
                                           " bytes, got " + std::to_string(got.size()));
                closed = true;
                break;
            }
            result_.received.push_back(got);
            // A mismatch is recorded but does not end the script, because the right number of
            // bytes was read and the stream is still in step.
            if (st.compare && got != st.bytes)
                result_.failures.push_back("step " + std::to_string(i) + ": got " + Hex(got) + "wanted " +
                                           Hex(st.bytes));
            break;
        case STEP_SEND:
            // SendBytes has already recorded the cut or the failure; closed ends the loop and
            // skips the wait for the client.
            if (SendBytes(fd, st.bytes) != 0)
                closed = true;
            break;
        case STEP_STALL:
            poll(nullptr, 0, st.ms);
            break;
        case STEP_CLOSE:
            closed = true;
            break;
        case STEP_AWAIT_FILE:
            // A missing file is only recorded, and the steps after it still run.
            if (!FileComes(st.bytes, options_.timeout_ms))
                result_.failures.push_back("step " + std::to_string(i) + ": no file " + st.bytes);
            break;
        }
    }
    if (!closed) {
        // The script is done: wait for the client to end the connection.
        char tmp[4096];
        for (;;) {
            if (!WaitFor(fd, POLLIN, options_.timeout_ms)) {
                result_.failures.push_back("client did not close the connection");
                break;
            }
            ssize_t r = recv(fd, tmp, sizeof tmp, 0);
            // An orderly close (0) and a receive error such as a reset (-1) both count as the
            // client having ended the connection.
            if (r <= 0) {
                result_.peer_closed = true;
                break;
            }
            result_.trailing.append(tmp, (size_t)r);
        }
    }
    // This point is reached however the script ended, so a cut or a Close step can finish with a
    // reset as well.
    if (options_.reset) {
        // A zero linger time makes close send a reset: the client's next
        // read fails with ECONNRESET.
        linger lg = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    close(fd);
}

} // namespace ts
