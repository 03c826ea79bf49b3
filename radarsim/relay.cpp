// The relay: each client gets a connection of its own to the real server,
// and the bytes go both ways unchanged. What the server sends is forwarded
// first and then, with the time it arrived, appended to the recording; the
// client's bytes (its registration among them) are never recorded.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Service.h"
#include "clock.h"
#include "keepalive.h"
#include "radarsim.h"
#include "recording.h"
#include "sock.h"
#include "streamtrack.h"

int OpenRecorder(RECORDER* rec, const char* path)
{
    rec->path = path;
    rec->fd = -1;
    rec->sessions = 0;
    if (path == nullptr)
        return 0;
    rec->fd = CreateRecording(path);
    if (rec->fd < 0) {
        if (errno == EEXIST)
            fprintf(stderr, "radarsim: %s exists; a recording is never written over an existing file\n",
                    path);
        else
            fprintf(stderr, "radarsim: cannot create the recording %s: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

// The file of the next session: the one made at start, then PATH.2, PATH.3
// and on, each created new. -1 when none can be made (reported).
static int NextRecording(RECORDER* rec, char* name, size_t size)
{
    rec->sessions++;
    if (rec->sessions == 1) {
        snprintf(name, size, "%s", rec->path);
        int fd = rec->fd;
        rec->fd = -1;
        return fd;
    }
    snprintf(name, size, "%s.%d", rec->path, rec->sessions);
    int fd = CreateRecording(name);
    if (fd < 0)
        ErrMsg("Cannot create the recording; this session is relayed unrecorded", name, errno);
    return fd;
}

int SendAll(int fd, const BYTE* buf, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, buf, n, 0);
        if (w < 0 && errno == EINTR && !StopRequested())
            continue;
        if (w <= 0)
            return -1;
        buf += w;
        n -= (size_t)w;
    }
    return 0;
}

// One session's recording: the file, the dialogue followed to leave the
// password out, and whether the recording has stopped: after a failed
// write (reported once), or where the server's stream left the dialogue;
// the relay goes on either way.
struct SESSION_RECORDING {
    int fd;
    char name[4200];
    STREAM_TRACK track;
    uint64_t start_us;
    long long pieces;
    int stopped;
    BYTE scratch[REC_PIECE_MAX];
};

static SESSION_RECORDING recording;

static void AppendToRecording(SESSION_RECORDING* r, uint64_t t_us, size_t n)
{
    if (AppendPiece(r->fd, t_us - r->start_us, r->scratch, (DWORD)n) != 0) {
        r->stopped = 1;
        ErrMsg("Recording stopped: cannot write the recording; the relay goes on", r->name, errno);
        return;
    }
    r->pieces++;
}

// A stream that no longer follows the dialogue may carry a password where
// no echo is known to stand, so it fails closed: what came before the point
// is kept, nothing after it is written.
static void RecordPiece(SESSION_RECORDING* r, uint64_t t_us, const BYTE* data, size_t n)
{
    if (r->fd < 0 || r->stopped)
        return;
    memcpy(r->scratch, data, n);
    size_t keep = TrackServerBytes(&r->track, r->scratch, n);
    if (keep > 0)
        AppendToRecording(r, t_us, keep);
    if (keep < n && !r->stopped) {
        r->stopped = 1;
        char msg[200];
        snprintf(msg, sizeof msg,
                 "Recording stopped: the server's stream left the dialogue at byte offset %llu; "
                 "the relay goes on",
                 (unsigned long long)r->track.lost_at);
        ErrMsg(msg, r->name, -1);
    }
}

enum PASS_RESULT {
    PASS_ON = 1,           // passed on, or nothing to pass
    PASS_CLOSED = 0,       // the sending side closed
    PASS_RECV_FAILED = -1, // the sending side's connection failed
    PASS_SEND_FAILED = -2  // the receiving side took nothing or went; errno of the send
};

// Passes what one side sent to the other.
static PASS_RESULT Pass(int from, int to, BYTE* buf, size_t size, SESSION_RECORDING* r)
{
    ssize_t n = recv(from, buf, size, 0);
    if (n < 0 && errno == EINTR)
        return PASS_ON; // the session's loop looks at a stop request first
    if (n < 0)
        return PASS_RECV_FAILED;
    if (n == 0)
        return PASS_CLOSED;
    uint64_t arrived = MonotonicUs();
    if (SendAll(to, buf, (size_t)n) != 0)
        return PASS_SEND_FAILED;
    if (r != nullptr)
        RecordPiece(r, arrived, buf, (size_t)n);
    return PASS_ON;
}

// Why passing the server's bytes to the client failed: the client took
// nothing within the send time limit, or it went.
static const char* ClientSendFailure(int* timed_out)
{
    *timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
    return *timed_out ? "Relay session ended: the client read nothing within the time limit"
                      : "Relay session ended: the client went during the stream";
}

// Why the server's side ended the session.
static const char* ServerSideEnd(PASS_RESULT rc, int* timed_out)
{
    if (rc == PASS_CLOSED)
        return "Relay session ended: the server closed";
    if (rc == PASS_RECV_FAILED)
        return "Relay session ended: the server connection was lost";
    return ClientSendFailure(timed_out);
}

// Returns 1 when the client was dropped for taking nothing within the
// time limit, else 0.
static int Shuttle(int cfd, int sfd, const char* peer, SESSION_RECORDING* r)
{
    // One receive at most a piece; a frame of the largest layout fits.
    static BYTE buf[65536];
    const char* why = "Relay session ended: the client closed";
    int timed_out = 0;
    for (;;) {
        if (StopRequested()) {
            why = "Relay session ended: radarsim stops";
            break;
        }
        struct pollfd fds[2] = {{cfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ErrMsg("Error in 'poll'", nullptr, errno);
            break;
        }
        // The client first: once it has gone, nothing of the server's
        // can reach it.
        if (fds[0].revents != 0) {
            PASS_RESULT rc = Pass(cfd, sfd, buf, sizeof buf, nullptr);
            if (rc != PASS_ON) {
                why = rc == PASS_CLOSED ? "Relay session ended: the client closed"
                                        : "Relay session ended: the server connection failed";
                break;
            }
        }
        if (fds[1].revents != 0) {
            PASS_RESULT rc = Pass(sfd, cfd, buf, sizeof buf, r);
            if (rc != PASS_ON) {
                why = ServerSideEnd(rc, &timed_out);
                break;
            }
        }
    }
    char msg[160];
    if (r != nullptr && r->fd >= 0)
        snprintf(msg, sizeof msg, "%s, %lld pieces recorded", peer, r->pieces);
    else
        snprintf(msg, sizeof msg, "%s", peer);
    EvtNetMsg(why, msg);
    return timed_out;
}

int RelaySession(const SIM_OPTIONS* opt, RECORDER* rec, int client_fd, const char* peer)
{
    char where[600];
    snprintf(where, sizeof where, "%d %s", opt->relay_port, opt->relay_host);
    SOCK server(opt->relay_port == -1 ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
    if (!server.good() || server.connect(opt->relay_host, opt->relay_port) != 0) {
        EvtNetMsg("Relay cannot reach the server", where);
        return 0;
    }
    EvtNetMsg("Relay connected to the server", where);
    // A server host that vanishes sends no close: without the probes the
    // relay, and the client behind it, would wait for ever. The client's
    // connection is closed when the server's is lost, so that the client
    // ends its run as it would against the server directly.
    if (opt->relay_port != -1)
        EnableKeepalive(server.fd(), opt->keepalive);

    SESSION_RECORDING* r = nullptr;
    if (rec->path != nullptr) {
        r = &recording;
        r->fd = NextRecording(rec, r->name, sizeof r->name);
        StartTrack(&r->track);
        r->start_us = MonotonicUs();
        r->pieces = 0;
        r->stopped = 0;
        if (r->fd >= 0)
            EvtInfMsg("Recording", r->name);
    }
    int timed_out = Shuttle(client_fd, server.fd(), peer, r);
    if (r != nullptr && r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    return timed_out;
}
