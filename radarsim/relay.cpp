// The relay: each client gets a connection of its own to the real server,
// and the bytes go both ways unchanged. What the server sends is forwarded
// first and then, with the time it arrived, appended to the recording; the
// client's bytes (its registration among them) are never recorded.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Service.h"
#include "clock.h"
#include "keepalive.h"
#include "protocol.h"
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

SEND_WAIT PeerWait(long limit_s)
{
    return SEND_WAIT{limit_s, StopRequested, STOP_CHECK_MS};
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

// Passes what one side sent to the other; *passed gets the count of bytes.
static PASS_RESULT Pass(int from, int to, BYTE* buf, size_t size, long limit_s,
                        SESSION_RECORDING* r, size_t* passed)
{
    *passed = 0;
    ssize_t n = recv(from, buf, size, 0);
    if (n < 0 && errno == EINTR)
        return PASS_ON; // the session's loop looks at a stop request first
    if (n < 0)
        return PASS_RECV_FAILED;
    if (n == 0)
        return PASS_CLOSED;
    uint64_t arrived = MonotonicUs();
    if (SendFully(to, buf, (size_t)n, PeerWait(limit_s)) != 0)
        return PASS_SEND_FAILED;
    if (r != nullptr)
        RecordPiece(r, arrived, buf, (size_t)n);
    *passed = (size_t)n;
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

// Why the client's side ended the session. A server that takes nothing of
// what the client sends ends it too: the relay would wait on it for good.
static const char* ClientSideEnd(PASS_RESULT rc, int* timed_out)
{
    if (rc == PASS_CLOSED)
        return "Relay session ended: the client closed";
    if (rc == PASS_SEND_FAILED && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        *timed_out = 1;
        return "Relay session ended: the server read nothing within the time limit";
    }
    return "Relay session ended: the server connection failed";
}

// The registration of a client through the relay: "CLIENT.." and the
// record, the bytes attnwatch sends before it waits for the answer.
static const size_t REGISTRATION_BYTES = SIG_LEN + REGISTER_DC_SIZE;

// The poll's wait: STOP_CHECK_MS, or less while the registration's
// deadline is nearer; -1 once the deadline has passed.
static int ShuttleWait(int registering, double reg_deadline)
{
    if (!registering)
        return STOP_CHECK_MS;
    double left_ms = (reg_deadline - MonotonicSeconds()) * 1000.0;
    if (left_ms <= 0.0)
        return -1;
    return left_ms < (double)STOP_CHECK_MS ? (int)ceil(left_ms) : STOP_CHECK_MS;
}

// Returns 1 when the client was dropped for taking nothing within the
// time limit, else 0.
static int Shuttle(const SIM_OPTIONS* opt, int cfd, int sfd, const char* peer,
                   SESSION_RECORDING* r, double reg_deadline)
{
    // One receive at most a piece; a frame of the largest layout fits.
    static BYTE buf[65536];
    const char* why = "Relay session ended: the client closed";
    int timed_out = 0;
    int registering = 1;     // until the registration has passed or the server answered
    size_t from_client = 0;  // bytes of the client's passed while registering
    for (;;) {
        if (StopRequested()) {
            why = "Relay session ended: radarsim stops";
            break;
        }
        int wait_ms = ShuttleWait(registering, reg_deadline);
        if (wait_ms < 0) {
            why = "Relay session ended: the client did not register within the time limit";
            timed_out = 1;
            break;
        }
        struct pollfd fds[2] = {{cfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            ErrMsg("Error in 'poll'", nullptr, errno);
            break;
        }
        size_t passed = 0;
        // The client first: once it has gone, nothing of the server's
        // can reach it.
        if (fds[0].revents != 0) {
            PASS_RESULT rc = Pass(cfd, sfd, buf, sizeof buf, opt->time_limit_s, nullptr, &passed);
            if (rc != PASS_ON) {
                why = ClientSideEnd(rc, &timed_out);
                break;
            }
            from_client += passed;
        }
        if (fds[1].revents != 0) {
            PASS_RESULT rc = Pass(sfd, cfd, buf, sizeof buf, opt->time_limit_s, r, &passed);
            if (rc != PASS_ON) {
                why = ServerSideEnd(rc, &timed_out);
                break;
            }
            if (passed > 0)
                registering = 0; // the server has answered
        }
        if (from_client >= REGISTRATION_BYTES)
            registering = 0;
    }
    char msg[160];
    if (r != nullptr && r->fd >= 0)
        snprintf(msg, sizeof msg, "%s, %lld pieces recorded", peer, r->pieces);
    else
        snprintf(msg, sizeof msg, "%s", peer);
    EvtNetMsg(why, msg);
    return timed_out;
}

int RelaySession(const SIM_OPTIONS* opt, RECORDER* rec, int client_fd, const char* peer,
                 double reg_deadline)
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
    int timed_out = Shuttle(opt, client_fd, server.fd(), peer, r, reg_deadline);
    if (r != nullptr && r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    return timed_out;
}
