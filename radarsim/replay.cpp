// The replay: a recording served to each client that registers, with the
// recorded pacing. The recording starts with the answer text and the echo
// of the live session; a repeat (--loop) starts again at the first
// signature after them, and leaves out a "TRMNT..." that ends the
// recording, so that the client sees one long transmission.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Service.h"
#include "clock.h"
#include "radarsim.h"
#include "recording.h"
#include "streamtrack.h"

static BYTE piece[REC_PIECE_MAX];

// A repeat ends at a record's end: a stream cut inside a frame would
// otherwise go on with the next pass's first bytes in the frame's place,
// and the client would read them as the frame's. Said once, at the start.
static uint64_t LoopEnd(const REPLAY_SOURCE* src, const STREAM_TRACK* track, int loop)
{
    if (track->trmnt_end > 0 && track->trmnt_end == src->stream_len)
        return track->trmnt_pos;
    if (loop && track->whole_end < src->stream_len && track->whole_end > track->loop_start) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "the last %llu bytes of the stream are no whole record (from stream offset %llu); "
                 "--loop leaves them out",
                 (unsigned long long)(src->stream_len - track->whole_end),
                 (unsigned long long)track->whole_end);
        fprintf(stderr, "radarsim: %s: %s\n", src->path, msg);
        WrnMsg(msg, src->path);
        return track->whole_end;
    }
    return src->stream_len;
}

int ScanRecording(REPLAY_SOURCE* src, const char* path, int loop)
{
    memset(src, 0, sizeof *src);
    src->path = path;
    char msg[256];
    REC_READER rd;
    if (OpenRecording(&rd, path, msg, sizeof msg) != 0) {
        fprintf(stderr, "radarsim: %s: %s\n", path, msg);
        return -1;
    }
    static STREAM_TRACK track;
    StartTrack(&track);
    uint64_t t_us = 0;
    DWORD len = 0;
    REC_RESULT r;
    while ((r = NextPiece(&rd, &t_us, &len, piece, msg, sizeof msg)) == REC_PIECE) {
        TrackServerBytes(&track, piece, len);
        src->stream_len += len;
        src->pieces++;
    }
    CloseRecording(&rd);
    if (src->pieces == 0) {
        fprintf(stderr, "radarsim: %s: %s\n", path,
                r == REC_BROKEN ? msg : "the recording holds no piece");
        return -1;
    }
    if (r == REC_BROKEN) {
        fprintf(stderr, "radarsim: %s: %s; replaying the %lld whole pieces before it\n", path, msg,
                src->pieces);
        WrnMsg(msg, path);
    }
    src->loop_start = track.loop_start;
    src->loop_end = LoopEnd(src, &track, loop);
    return 0;
}

// Waits until due, watching the client: 0 when due, -1 when the client
// left or radarsim stops. A client sends nothing after its registration;
// whatever it sends is dropped.
static int WaitUntil(int fd, uint64_t due_us, const char* peer)
{
    for (;;) {
        if (StopRequested())
            return -1;
        uint64_t now = MonotonicUs();
        if (now >= due_us)
            return 0;
        uint64_t left_ms = (due_us - now + 999) / 1000;
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, left_ms > 1000 ? 1000 : (int)left_ms);
        if (rc < 0 && errno != EINTR)
            return -1;
        if (rc > 0) {
            char scratch[256];
            if (recv(fd, scratch, sizeof scratch, 0) <= 0) {
                EvtNetMsg("Client closed the connection during the replay", peer);
                return -1;
            }
        }
    }
}

// One pass over the recording: the stream's bytes from first to end, the
// pieces at their recorded distances. 0 at the end, 1 when the client let
// the time limit pass, -1 when the session ends otherwise.
static int ReplayPass(const SIM_OPTIONS* opt, const REPLAY_SOURCE* src, int fd, const char* peer,
                      uint64_t first, uint64_t end, long long* sent)
{
    char msg[256];
    REC_READER rd;
    if (OpenRecording(&rd, src->path, msg, sizeof msg) != 0) {
        ErrMsg(msg, src->path, errno);
        return -1;
    }
    uint64_t pos = 0;      // stream offset of the piece
    uint64_t base_us = 0;  // when the pass's first piece went out
    uint64_t prev_us = 0;  // when the piece before had arrived
    uint64_t paced_us = 0; // recorded time since the first piece, each gap bounded
    int started = 0;
    int rc = 0;
    uint64_t t_us = 0;
    DWORD len = 0;
    for (long long i = 0; i < src->pieces && rc == 0; i++) {
        REC_RESULT got = NextPiece(&rd, &t_us, &len, piece, msg, sizeof msg);
        if (got != REC_PIECE) {
            // The file changed since it was checked. Cut at a piece's end,
            // the reader has no message of its own: the end came early.
            if (got == REC_END)
                snprintf(msg, sizeof msg,
                         "the recording ends after %lld of its %lld pieces: it was cut shorter "
                         "since radarsim started",
                         i, src->pieces);
            ErrMsg(msg, src->path, -1);
            rc = -1;
            break;
        }
        uint64_t from = pos > first ? pos : first;
        uint64_t to = pos + len < end ? pos + len : end;
        pos += len;
        if (from >= to)
            continue;
        if (!started) {
            started = 1;
            base_us = MonotonicUs();
            prev_us = t_us;
        } else if (!opt->fast) {
            paced_us += ReplayGapUs(t_us - prev_us);
            prev_us = t_us;
            uint64_t due = base_us + ScaledWaitUs(paced_us, opt->speed);
            if (WaitUntil(fd, due, peer) != 0) {
                rc = -1;
                break;
            }
        }
        if (SendFully(fd, piece + (from - (pos - len)), (size_t)(to - from), PeerWait(opt->time_limit_s)) != 0) {
            int limit = errno == EAGAIN || errno == EWOULDBLOCK;
            EvtNetMsg(limit ? "Client read nothing within the time limit; connection dropped"
                            : "Client closed the connection during the replay",
                      peer);
            rc = limit ? 1 : -1;
            break;
        }
        *sent += (long long)(to - from);
    }
    CloseRecording(&rd);
    return rc;
}

int ReplaySession(const SIM_OPTIONS* opt, const REPLAY_SOURCE* src, int client_fd,
                  const char* peer)
{
    int repeat = opt->loop && src->loop_end > src->loop_start && src->loop_start > 0;
    long long sent = 0;
    int passes = 0;
    EvtInfMsg("Replay started", src->path);
    int rc = ReplayPass(opt, src, client_fd, peer, 0, repeat ? src->loop_end : src->stream_len,
                        &sent);
    for (passes = 1; rc == 0 && repeat; passes++)
        rc = ReplayPass(opt, src, client_fd, peer, src->loop_start, src->loop_end, &sent);
    char msg[160];
    snprintf(msg, sizeof msg, "%lld bytes in %d pass%s", sent, passes, passes == 1 ? "" : "es");
    EvtInfMsg(rc == 0 ? "Replay ended" : "Replay broken off", msg);
    return rc == 1 ? 1 : 0;
}
