// The client's waits for the server (see serverwait.h).
#include "serverwait.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <poll.h>

#include "attnoutput.h"
#include "attnwatch.h"
#include "clock.h"
#include "journal.h"
#include "notify.h"

namespace {

const int64_t NO_DEADLINE = -1;

struct WAIT_STATE {
    TIME_SETTING answer;
    TIME_SETTING silence;
    bool answered;        // the first parameter block has come
    int64_t answer_by_ms; // end of the answer clock
    bool watching;        // the silence watch runs (not during a suspension)
    int64_t since_ms;     // the silence's beginning: the latest frame, or the first block
    bool warned;          // the silence has been said
    bool ran_out;         // a wait ended at the answer clock
};

WAIT_STATE state;

// True once fd can be read or has ended; false at deadline_ms (NO_DEADLINE:
// none) or, with stopped set, on a stop request. A failed poll counts as
// readable: the read that follows tells the failure.
bool Readable(int fd, int64_t deadline_ms, bool* stopped)
{
    *stopped = false;
    pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int timeout_ms = -1;
        if (deadline_ms != NO_DEADLINE) {
            int64_t left = deadline_ms - MonotonicMs();
            timeout_ms = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : (int)left;
        }
        int r = poll(&p, 1, timeout_ms);
        if (r > 0)
            return true;
        if (r == 0) {
            if (timeout_ms == 0)
                return false;
            continue;
        }
        if (errno != EINTR)
            return true;
        if (StopRequested()) {
            *stopped = true;
            return false;
        }
    }
}

void SaySilence()
{
    state.warned = true;
    char text[OPERATOR_TEXT_MAX];
    OperatorLine(PRIO_WARNING, OPLINE_SILENCE_FMT, state.silence.text);
    snprintf(text, sizeof text, OPLINE_SILENCE "%s s", state.silence.text);
    NotifyOperatorText(text);
}

} // namespace

void ServerWaitConnected(const TIME_SETTING& answer, const TIME_SETTING& silence)
{
    state = WAIT_STATE();
    state.answer = answer;
    state.silence = silence;
    state.answer_by_ms = MonotonicMs() + (int64_t)(answer.seconds * 1000.0);
}

void ServerWaitParameterBlock()
{
    if (state.answered)
        return;
    state.answered = true;
    state.watching = true;
    state.since_ms = MonotonicMs();
}

void ServerWaitFrame()
{
    int64_t now_ms = MonotonicMs();
    if (state.warned) {
        long silent_s = (long)((now_ms - state.since_ms) / 1000);
        char text[OPERATOR_TEXT_MAX];
        snprintf(text, sizeof text, OPLINE_FRAMES_AGAIN_FMT, silent_s);
        OperatorLine(PRIO_NOTICE, "%s", text);
        NotifyOperatorText(text);
    }
    state.warned = false;
    state.watching = true;
    state.since_ms = now_ms;
}

void ServerWaitSuspended()
{
    state.watching = false;
}

const char* AnswerTimeoutText()
{
    return state.answer.text;
}

namespace {

// The wait itself, for the server's bytes on fd.
SERVER_WAIT AwaitFd(int fd)
{
    bool stopped;
    if (!state.answered) {
        if (Readable(fd, state.answer_by_ms, &stopped))
            return SERVER_READY;
        if (stopped)
            return SERVER_STOPPED;
        state.ran_out = true;
        return SERVER_NO_ANSWER;
    }
    if (state.watching && !state.warned) {
        int64_t warn_at = state.since_ms + (int64_t)(state.silence.seconds * 1000.0);
        if (Readable(fd, warn_at, &stopped))
            return SERVER_READY;
        if (stopped)
            return SERVER_STOPPED;
        SaySilence();
    }
    if (Readable(fd, NO_DEADLINE, &stopped))
        return SERVER_READY;
    return SERVER_STOPPED;
}

} // namespace

SERVER_WAIT AwaitServer(SOCK* s)
{
    if (s->buffered() > 0)
        return SERVER_READY;
    return AwaitFd(s->fd());
}

int AwaitServerBytes(int fd)
{
    switch (AwaitFd(fd)) {
    case SERVER_READY:
        return 0;
    case SERVER_NO_ANSWER:
        errno = ETIMEDOUT;
        return -1;
    case SERVER_STOPPED:
        errno = EINTR;
        return -1;
    }
    return 0;
}

bool ServerAnswerRanOut()
{
    return state.ran_out;
}
