// The server side of the data-client dialogue, the frame stream, and the
// run that serves one client after the other. The switch commands are in
// control.cpp, the connections waiting to register in pending.cpp.
//
// One client at a time: accept, check "CLIENT.." and the registration,
// answer "Data client ..." with the echo of what is granted, send "PARAM..."
// and then frames until the course is done, and "TRMNT...". A client that
// misbehaves ends only its own connection; the reason goes to the channel
// logs and the server accepts the next client.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Service.h"
#include "byteorder.h"
#include "clock.h"
#include "protocol.h"
#include "radarsim.h"
#include "server-private.h"
#include "sock.h"

// After "TRMNT..." the server waits this long for the client to close.
static const int CLOSE_WAIT_MS = 2000;

static volatile sig_atomic_t stop_requested = 0;

static void OnStop(int)
{
    stop_requested = 1;
}

int StopRequested()
{
    return stop_requested != 0;
}

// Only interrupts a blocking read of the registration.
static void OnAlarm(int) {}

static void InstallSignals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnStop; // no SA_RESTART: blocking calls return EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // a closed terminal ends radarsim as SIGTERM does
    sa.sa_handler = OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    // A client that goes away must end its connection, not the server.
    signal(SIGPIPE, SIG_IGN);
    // A recording that reaches the file size limit fails its write, which
    // is reported, instead of ending the relay.
    signal(SIGXFSZ, SIG_IGN);
}

// ---- the dialogue ----------------------------------------------------------

// Through the socket layer, whose send ends at the client's time limit (the
// alarm's EINTR) rather than retrying.
static int SendToClient(CLIENT* cl, const char* buf, int len)
{
    return pSock->write(buf, len, 0, cl->fd) == len ? 0 : -1;
}

// Reads exactly len bytes; notes in the network log why it could not.
static int ReadAll(CLIENT* cl, char* buf, int len, const char* what)
{
    int rc = pSock->read(buf, len, 0, cl->fd);
    if (rc == len)
        return 0;
    char msg[160];
    if (rc == 0)
        snprintf(msg, sizeof msg, "Client closed the connection before the %s", what);
    else if (errno == EINTR) {
        snprintf(msg, sizeof msg, "Client timed out before the %s", what);
        cl->no_linger = 1;
    }
    else
        snprintf(msg, sizeof msg, "Error reading the %s: %s", what, strerror(errno));
    EvtNetMsg(msg, cl->peer);
    return -1;
}

// The registration record, read and checked here rather than with its
// receive operation: that one accepts a short record and leaves the surplus
// of a long one in the stream, which a server must refuse.
static int ReadRegistration(CLIENT* cl, REGISTER_DC* req)
{
    BYTE image[REGISTER_DC_SIZE];
    char msg[160];
    if (ReadAll(cl, (char*)image, RECORD_SIZE_WIDTH, "registration record") != 0)
        return -1;
    DWORD size = get_be32(image + RECORD_SIZE_OFFSET);
    if (size != REGISTER_DC_SIZE) {
        snprintf(msg, sizeof msg, "%s registration record: %lu bytes announced, %d expected",
                 size < REGISTER_DC_SIZE ? "Short" : "Oversized", (unsigned long)size,
                 REGISTER_DC_SIZE);
        EvtNetMsg(msg, cl->peer);
        return -1;
    }
    if (ReadAll(cl, (char*)image + RECORD_SIZE_WIDTH, REGISTER_DC_SIZE - RECORD_SIZE_WIDTH,
                "registration record") != 0)
        return -1;
    req->size = REGISTER_DC_SIZE;
    Get_REGISTER_DC(req, image);
    return 0;
}

// Interrupts the registration's reads at the connection's deadline; a
// deadline already passed leaves a moment to take what has arrived.
static void ArmRegistrationTimer(double deadline)
{
    double left = deadline - MonotonicSeconds();
    if (!(left > 0.01))
        left = 0.01;
    struct itimerval it;
    memset(&it, 0, sizeof it);
    it.it_value.tv_sec = (time_t)left;
    it.it_value.tv_usec = (suseconds_t)((left - (double)it.it_value.tv_sec) * 1e6);
    setitimer(ITIMER_REAL, &it, nullptr);
}

// Signature, registration and its check; a refused client gets its answer
// here. 0 when the client may be served.
static int AdmitClient(SERVER* srv, CLIENT* cl, REGISTER_DC* out)
{
    char sig[SIG_LEN];
    REGISTER_DC req;
    char msg[200];

    ArmRegistrationTimer(cl->reg_deadline);
    int rc = ReadAll(cl, sig, SIG_LEN, "signature");
    if (rc == 0 && memcmp(sig, SIG_CLIENT, SIG_LEN) != 0) {
        snprintf(msg, sizeof msg, "Bad signature from client: '%.8s'", sig);
        EvtNetMsg(msg, cl->peer);
        rc = -1;
    }
    if (rc == 0)
        rc = ReadRegistration(cl, &req);
    alarm(0); // also ends the timer
    if (rc != 0)
        return -1;

    snprintf(msg, sizeof msg, "CLIENT.. name '%s' request 0x%08lX raw height %lu", req.Name,
             (unsigned long)req.PIVDR, (unsigned long)req.HRaw);
    CtlCmdMsg(msg, cl->peer);

    if (strcmp(req.Name, srv->opt->name) != 0 || strcmp(req.Pass, srv->opt->pass) != 0) {
        char answer[] = "Registration refused: unknown name or password";
        pSock->write_msg(answer, (int)sizeof answer, 0, cl->fd);
        CtlAnsMsg(answer, cl->peer);
        return -1;
    }
    *out = req;
    return 0;
}

// The registration; then the answer and the echo of what is granted.
static int Register(SERVER* srv, CLIENT* cl)
{
    REGISTER_DC req;
    char msg[200];
    if (AdmitClient(srv, cl, &req) != 0)
        return -1;

    // Everything asked for is granted; the raw spectrum height is kept
    // within the heights sent.
    cl->grant = req;
    if (cl->grant.HRaw >= (DWORD)srv->opt->htotal)
        cl->grant.HRaw = (DWORD)srv->opt->htotal - 1;
    char answer[96];
    int n = snprintf(answer, sizeof answer, "Data client '%s' registered", req.Name);
    if (pSock->write_msg(answer, n + 1, 0, cl->fd) != n + 1 ||
        cl->grant.Send_REGISTER_DC_Struct(cl->fd) != 0) {
        EvtNetMsg("Client closed the connection during the answer", cl->peer);
        return -1;
    }
    snprintf(msg, sizeof msg, "%s, granted 0x%08lX", answer, (unsigned long)cl->grant.PIVDR);
    CtlAnsMsg(msg, cl->peer);
    return 0;
}

static void FillParameterBlock(const SERVER* srv, CLIENT* cl, int32_t now)
{
    const SIM_OPTIONS* opt = srv->opt;
    INIT_DC* ic = &cl->ic;
    memset(ic, 0, sizeof *ic);
    ic->HTotal = (DWORD)opt->htotal;
    ic->G_min = 2;
    ic->G_bin = 30;
    ic->SizeFFT = SIM_SIZE_FFT;
    ic->MaxVel = 1000;  // 10 m/s
    ic->MaxVar = 800;   // 8 m/s
    ic->NAvrg = 64;
    ic->DTime = (DWORD)opt->dwell_us;
    ic->MinSNR = -1000; // -10 dB
    ic->dBZconst = 4500;
    ic->Flags.dw = opt->dual ? INIT_DC_FLAG_DUAL : 0u;
    time_t t = (time_t)now;
    struct tm tmv;
    gmtime_r(&t, &tmv);
    strftime(ic->strRealTime, sizeof ic->strRealTime, "%Y-%m-%d %H:%M:%S UTC", &tmv);
    ic->att_val = (signed char)srv->att_db;
}

static int32_t RadarTime(const SERVER* srv, const CLIENT* cl)
{
    long long elapsed_us = (long long)cl->frame * srv->opt->dwell_us;
    return (int32_t)(cl->t0 + elapsed_us / 1000000);
}

// A data frame goes out as one image: the signature, the HEADER record and
// the body, in one write. Three writes a frame made the server the slowest
// part of the stream for large frames, since each write may wake the reader.
// The header image is the one HEADER::Send_HEADER_Struct sends.
enum { FRAME_PREFIX = SIG_LEN + HEADER_SIZE, FRAME_RING_SIZE = 16 };

// In the fast mode, frames at a steady level are not computed anew: a ring
// of frames built at that level and attenuation goes out in turn, each with
// its own count, time stamp and frame number. Building a large body costs
// more than writing it, and the fast mode is there to measure the reader.
struct FRAME_RING {
    int filled; // frames built at level and att_db
    int next;   // the slot to send next
    double level;
    int att_db;
    BYTE frame[FRAME_RING_SIZE][FRAME_PREFIX + CLIENT_BUF_SIZE];
};

static FRAME_RING ring;

// A new parameter block may change the layout: the ring starts again.
static void ResetFrameRing()
{
    ring.filled = 0;
    ring.next = 0;
}

// The frame to send in the fast mode: the next of the ring, built when the
// ring is not yet full at this level, else renewed in its numbers only.
static BYTE* RingFrame(CLIENT* cl, double level, int att_db, int32_t tm, int len)
{
    if (ring.filled > 0 && (level != ring.level || att_db != ring.att_db))
        ResetFrameRing();
    ring.level = level;
    ring.att_db = att_db;
    BYTE* frame = ring.frame[ring.next];
    ring.next = (ring.next + 1) % FRAME_RING_SIZE;
    if (ring.filled < FRAME_RING_SIZE) {
        BuildFrameBody(frame + FRAME_PREFIX, &cl->profile, level, att_db, tm);
        ring.filled++;
        return frame;
    }
    BYTE* status = frame + FRAME_PREFIX + len - SRVINET_SIZE;
    put_le32(status + SRVINET_FRM, cl->profile.frm++);
    put_le32s(status + SRVINET_TM, tm);
    return frame;
}

// In the fast mode frames are gathered and sent in batches of some 64 KiB:
// one write for many frames, since at the small frames the write of each
// one alone was what held the stream back. Anything else the connection
// carries (a parameter block, "SSPND...", "TRMNT...") first sends the
// frames gathered before it, so that the stream's bytes and their order are
// those of one write per frame.
enum { FAST_BATCH = 65536 };

struct FRAME_BATCH {
    int used;
    BYTE bytes[FAST_BATCH + FRAME_PREFIX + CLIENT_BUF_SIZE];
};

static FRAME_BATCH batch;

// A frame write that failed: why, in the network log; the errno of the
// write tells a client that took nothing within the time limit.
static void FrameWriteFailed(CLIENT* cl)
{
    cl->no_linger = errno == EAGAIN || errno == EWOULDBLOCK;
    EvtNetMsg(cl->no_linger ? "Client read nothing within the time limit; connection dropped"
                            : "Client closed the connection during the data stream",
              cl->peer);
}

// Sends the frames gathered; 0, or -1 after logging why not.
static int FlushFrames(CLIENT* cl)
{
    int used = batch.used;
    batch.used = 0;
    if (used == 0 || SendToClient(cl, (const char*)batch.bytes, used) == 0)
        return 0;
    FrameWriteFailed(cl);
    return -1;
}

// The frame image of len bytes: in the fast mode into the batch, sent once
// the batch is full; otherwise at once.
static int WriteFrame(SERVER* srv, CLIENT* cl, const BYTE* frame, int len)
{
    if (!srv->opt->fast) {
        if (SendToClient(cl, (const char*)frame, len) == 0)
            return 0;
        FrameWriteFailed(cl);
        return -1;
    }
    memcpy(batch.bytes + batch.used, frame, (size_t)len);
    batch.used += len;
    return batch.used >= FAST_BATCH ? FlushFrames(cl) : 0;
}

// "PARAM...", the parameter block with the attenuation in force, the grant.
int SendParameters(SERVER* srv, CLIENT* cl)
{
    if (FlushFrames(cl) != 0)
        return -1;
    FillParameterBlock(srv, cl, RadarTime(srv, cl));
    MakeFrameLayout(&cl->layout, &cl->ic, &cl->grant);
    PrepareProfile(&cl->profile, &cl->layout);
    ResetFrameRing();
    REGISTER_DC echo = cl->grant;
    if (SendToClient(cl, SIG_PARAM, SIG_LEN) != 0 || cl->ic.Send_INIT_DC_Struct(cl->fd) != 0 ||
        echo.Send_REGISTER_DC_Struct(cl->fd) != 0) {
        EvtNetMsg("Client closed the connection during the parameter block", cl->peer);
        return -1;
    }
    char msg[64];
    snprintf(msg, sizeof msg, "att_val %d, frame body %d bytes", srv->att_db,
             FrameBodyLength(&cl->layout));
    EvtInfMsg("Parameter block sent", msg);
    return 0;
}

static int SendFrame(SERVER* srv, CLIENT* cl, BYTE* frame)
{
    int32_t tm = RadarTime(srv, cl);
    double t = (double)cl->frame * (double)srv->opt->dwell_us * 1e-6;
    double level = CourseLevel(&srv->opt->course, t);
    int len = FrameBodyLength(&cl->layout);
    if (srv->opt->fast)
        frame = RingFrame(cl, level, srv->att_db, tm, len);
    else
        BuildFrameBody(frame + FRAME_PREFIX, &cl->profile, level, srv->att_db, tm);
    memcpy(frame, SIG_RDATA, SIG_LEN);
    HEADER hdr;
    hdr.CntCadr = (DWORD)cl->frame;
    hdr.UTime = (DWORD)tm;
    hdr.Build_HEADER_Image(frame + SIG_LEN);
    if (WriteFrame(srv, cl, frame, FRAME_PREFIX + len) != 0)
        return -1;
    cl->frame++;
    return 0;
}

// Waits until the next frame is due (not in the fast mode) and the client
// can take it, taking switch commands meanwhile. 0: send; -1: end the
// connection.
static int WaitForFrame(SERVER* srv, CLIENT* cl, double due)
{
    for (;;) {
        if (stop_requested)
            return -1;
        double now = MonotonicSeconds();
        int pacing = !srv->opt->fast && now < due;
        if (!pacing && srv->control == nullptr)
            return 0;
        struct pollfd fds[2];
        int n = 0;
        int timeout = -1;
        if (pacing)
            timeout = (int)ceil((due - now) * 1000.0);
        else {
            timeout = (int)srv->opt->time_limit_s * 1000;
            fds[n].fd = cl->fd;
            fds[n].events = POLLOUT;
            n++;
        }
        int ctl = -1;
        if (srv->control != nullptr) {
            ctl = n;
            fds[n].fd = srv->control->fd();
            fds[n].events = POLLIN;
            n++;
        }
        int rc = poll(n > 0 ? fds : nullptr, (nfds_t)n, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            ErrMsg("Error in 'poll'", nullptr, errno);
            return -1;
        }
        if (ctl >= 0 && (fds[ctl].revents & POLLIN)) {
            if (HandleSwitch(srv, cl) != 0)
                return -1;
            continue;
        }
        if (!pacing && rc == 0) {
            cl->no_linger = 1;
            EvtNetMsg("Client read nothing within the time limit; connection dropped", cl->peer);
            return -1;
        }
        if (!pacing) {
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                EvtNetMsg("Client closed the connection during the data stream", cl->peer);
                return -1;
            }
            if (fds[0].revents & POLLOUT)
                return 0;
        }
    }
}

// The frame stream, with the suspensions asked for, and its end.
static int Stream(SERVER* srv, CLIENT* cl)
{
    const SIM_OPTIONS* opt = srv->opt;
    static BYTE frame[FRAME_PREFIX + CLIENT_BUF_SIZE];
    InitProfile(&cl->profile);
    batch.used = 0;
    cl->t0 = (int32_t)time(nullptr);
    cl->frame = 0;
    if (SendParameters(srv, cl) != 0)
        return -1;

    double interval = (double)opt->dwell_us * 1e-6 / opt->speed;
    double start = MonotonicSeconds();
    for (long i = 0; i < opt->frames; i++) {
        if (opt->suspend_after > 0 && i > 0 && i % opt->suspend_after == 0) {
            if (FlushFrames(cl) != 0)
                return -1;
            if (SendToClient(cl, SIG_SSPND, SIG_LEN) != 0) {
                EvtNetMsg("Client closed the connection during the data stream", cl->peer);
                return -1;
            }
            EvtInfMsg("Transmission suspended", nullptr);
            if (SendParameters(srv, cl) != 0)
                return -1;
        }
        if (WaitForFrame(srv, cl, start + (double)i * interval) != 0 ||
            SendFrame(srv, cl, frame) != 0)
            return -1;
    }
    if (FlushFrames(cl) != 0)
        return -1;
    if (SendToClient(cl, SIG_TRMNT, SIG_LEN) != 0) {
        EvtNetMsg("Client closed the connection before the end of transmission", cl->peer);
        return -1;
    }
    double secs = MonotonicSeconds() - start;
    char msg[128];
    snprintf(msg, sizeof msg, "%ld frames in %.3f s, %.0f frames/s", cl->frame, secs,
             secs > 0 ? (double)cl->frame / secs : 0.0);
    EvtInfMsg("Transmission terminated", msg);
    return 0;
}

// Lets the client read everything sent and close first, within a bound;
// a client that let a time limit pass (registering, or taking the data) is
// not waited for.
static void CloseClient(CLIENT* cl)
{
    ::shutdown(cl->fd, SHUT_WR);
    struct pollfd pfd;
    pfd.fd = cl->fd;
    pfd.events = POLLIN;
    char scratch[256];
    double end = MonotonicSeconds() + (cl->no_linger ? 0 : CLOSE_WAIT_MS) / 1000.0;
    for (;;) {
        int left = (int)((end - MonotonicSeconds()) * 1000.0);
        if (left <= 0 || poll(&pfd, 1, left) <= 0)
            break;
        if (recv(cl->fd, scratch, sizeof scratch, 0) <= 0)
            break;
    }
    close(cl->fd);
    EvtNetMsg("Client connection closed", cl->peer);
}

// A client of the simulation or the replay that takes no byte for the time
// limit ends its connection: a blocked send returns EAGAIN then.
static void LimitSendTime(const SERVER* srv, int fd)
{
    struct timeval tv;
    tv.tv_sec = (time_t)srv->opt->time_limit_s;
    tv.tv_usec = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        ErrMsg("Error in 'setsockopt SO_SNDTIMEO'", nullptr, errno);
}

// The relay passes everything through unchanged and leaves the checks to
// the real server, but a client that takes nothing is dropped as by the
// simulation, so that it cannot hold the relay from the next one; the
// replay checks the registration as the simulation does and then sends the
// recorded stream, which starts with the live server's answer.
static void Serve(SERVER* srv, CLIENT* cl)
{
    const SIM_OPTIONS* opt = srv->opt;
    LimitSendTime(srv, cl->fd);
    if (opt->relay_host != nullptr) {
        cl->no_linger = RelaySession(opt, &srv->recorder, cl->fd, cl->peer, cl->reg_deadline);
    } else if (opt->replay != nullptr) {
        REGISTER_DC req;
        if (AdmitClient(srv, cl, &req) == 0)
            cl->no_linger = ReplaySession(opt, &srv->replay, cl->fd, cl->peer);
    } else {
        if (Register(srv, cl) == 0)
            Stream(srv, cl);
    }
    CloseClient(cl);
}

// A TCP port that radarsim served can be served again at once after it
// ended: its closed connections linger in TIME_WAIT for a minute, and
// without SO_REUSEADDR bind refuses the port meanwhile. SOCK sets no socket
// option, so radarsim sets it on the listening descriptor before bind.
static int AllowQuickRestart(SOCK* listener)
{
    int on = 1;
    if (setsockopt(listener->fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ErrMsg("Error in 'setsockopt SO_REUSEADDR'", nullptr, errno);
        return -1;
    }
    return 0;
}

// SOCK::bind has a stream socket listen with a backlog of 1; listen
// widens it.
static int ListenAtPort(SOCK* listener, const char* host, int port)
{
    if (listener->bind(host, port) != 0)
        return -1;
    listener->listen(BACKLOG_NUM);
    return 0;
}

// The listening socket on the port and host asked for; 0, or -1 after
// saying why.
static int BindListener(SERVER* srv)
{
    const SIM_OPTIONS* opt = srv->opt;
    const char* host = opt->port == -1 || strcmp(opt->host, "*") != 0 ? opt->host : nullptr;
    char why[160];
    const char* busy = opt->port == -1 ? ClearSocketPath(host, SOCK_STREAM, why, sizeof why) : nullptr;
    if (busy != nullptr) {
        fprintf(stderr, "radarsim: cannot serve %s %d: %s\n", opt->host, opt->port, busy);
        return -1;
    }
    int rc = opt->port == -1 ? ListenAtSocketFile(srv->listener, host)
                             : ListenAtPort(srv->listener, host, opt->port);
    if (rc != 0) {
        fprintf(stderr, "radarsim: cannot serve %s %d\n", opt->host, opt->port);
        return -1;
    }
    srv->bound = 1;
    return 0;
}

// Everything a run needs before the first client, in order: the recording
// to replay is checked before the socket is bound, so that a client never
// reaches a replay that cannot serve. 0, or -1 after saying why.
static int SetUp(SERVER* srv)
{
    const SIM_OPTIONS* opt = srv->opt;
    if (!srv->listener->good())
        return -1;
    if (opt->replay != nullptr && ScanRecording(&srv->replay, opt->replay, opt->loop) != 0)
        return -1;
    if (opt->port != -1 && AllowQuickRestart(srv->listener) != 0)
        return -1;
    if (BindListener(srv) != 0)
        return -1;
    if (opt->record != nullptr && OpenRecorder(&srv->recorder, opt->record) != 0)
        return -1;
    if (opt->control != nullptr && BindControlSocket(srv) != 0)
        return -1;
    char msg[160];
    snprintf(msg, sizeof msg, "port %d host %s, control %s", opt->port, opt->host,
             opt->control != nullptr ? opt->control : "none");
    EvtInfMsg("radarsim serving", msg);
    return 0;
}

static void ServeClients(SERVER* srv)
{
    for (;;) {
        static CLIENT cl; // large: the profile tables
        memset(static_cast<void*>(&cl), 0, sizeof cl);
        cl.fd = AcceptClient(srv, &cl);
        if (cl.fd < 0)
            break;
        Serve(srv, &cl);
        if (srv->opt->once || stop_requested)
            break;
    }
    EvtInfMsg("radarsim stopped", nullptr);
}

// Undoes what SetUp did, as far as it came.
static void TearDown(SERVER* srv)
{
    const SIM_OPTIONS* opt = srv->opt;
    ClosePending();
    if (srv->recorder.fd >= 0)
        close(srv->recorder.fd); // the first session never came: the file holds the header
    if (srv->bound && opt->port == -1)
        unlink(opt->host);
    if (srv->ctl_bound)
        unlink(opt->control);
    delete srv->control;
    delete srv->listener;
    pSock = nullptr;
}

int RunServer(const SIM_OPTIONS* opt)
{
    if (OpenLogs(opt) != 0)
        return 1;
    InstallSignals();
    SERVER srv;
    memset(static_cast<void*>(&srv), 0, sizeof srv);
    srv.opt = opt;
    srv.recorder.fd = -1;
    srv.listener = new SOCK(opt->port == -1 ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
    pSock = srv.listener; // the record operations write through it to nsid
    int status = 1;
    if (SetUp(&srv) == 0) {
        status = 0;
        ServeClients(&srv);
    }
    TearDown(&srv);
    CloseLogs();
    return status;
}
