// The connections taken in and waiting to send their signature and
// registration, each with its own time limit running.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "clock.h"
#include "radarsim.h"
#include "server-private.h"
#include "sock.h"

// Connections accepted and waiting to register, oldest first. They are
// taken in together and given their time limits side by side, so that
// connections that never register keep the next client waiting no longer
// than one time limit, however many of them there are.
enum { PENDING_MAX = 16 };

struct PENDING {
    int fd;
    double deadline;
    char peer[128];
};

static PENDING pending[PENDING_MAX];
static int npending = 0;

static void DropPending(int i)
{
    close(pending[i].fd);
    for (int j = i + 1; j < npending; j++)
        pending[j - 1] = pending[j];
    npending--;
}

void ClosePending()
{
    while (npending > 0)
        DropPending(0);
}

// Accepts one connection into the waiting list. -1 when the server must stop.
static int TakeConnection(SERVER* srv)
{
    PENDING* p = &pending[npending];
    memset(p->peer, 0, sizeof p->peer);
    int port = srv->opt->port == -1 ? -1 : 0;
    int fd = srv->listener->accept(p->peer, &port);
    if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
            return 0;
        ErrMsg("Error in 'accept'", nullptr, errno);
        return -1;
    }
    if (p->peer[0] == '\0')
        snprintf(p->peer, sizeof p->peer, "local client");
    else if (srv->opt->port != -1) {
        size_t len = strlen(p->peer);
        snprintf(p->peer + len, sizeof p->peer - len, ":%d", port);
    }
    p->fd = fd;
    p->deadline = MonotonicSeconds() + srv->opt->time_limit_s;
    npending++;
    EvtNetMsg("Client connected", p->peer);
    return 0;
}

// Where each descriptor of the wait is in its poll set (-1: not there).
struct WAIT_SET {
    struct pollfd fds[2 + PENDING_MAX];
    int n;
    int lst;     // the listener, while there is room for a connection
    int ctl;     // the control socket
    int first;   // the first of the waiting connections
    int timeout; // ms: the nearest time limit, at most STOP_CHECK_MS
};

static void BuildWaitSet(const SERVER* srv, WAIT_SET* w)
{
    w->n = 0;
    w->lst = -1;
    w->ctl = -1;
    if (npending < PENDING_MAX) {
        w->lst = w->n;
        w->fds[w->n].fd = srv->listener->fd();
        w->fds[w->n++].events = POLLIN;
    }
    if (srv->control != nullptr) {
        w->ctl = w->n;
        w->fds[w->n].fd = srv->control->fd();
        w->fds[w->n++].events = POLLIN;
    }
    w->first = w->n;
    double now = MonotonicSeconds();
    // Bounded even without a connection waiting: a stop signal that
    // comes just before the poll would otherwise not end it.
    w->timeout = STOP_CHECK_MS;
    for (int i = 0; i < npending; i++) {
        w->fds[w->n].fd = pending[i].fd;
        w->fds[w->n++].events = POLLIN;
        int left = (int)ceil((pending[i].deadline - now) * 1000.0);
        if (left < 0)
            left = 0;
        if (left < w->timeout)
            w->timeout = left;
    }
}

// The first waiting connection that has something to read leaves the
// queue for cl: its descriptor, or -1 when none has.
static int TakeReady(const WAIT_SET* w, CLIENT* cl)
{
    for (int i = 0; i < npending; i++) {
        if (w->fds[w->first + i].revents == 0)
            continue;
        int fd = pending[i].fd;
        memcpy(cl->peer, pending[i].peer, sizeof cl->peer);
        cl->reg_deadline = pending[i].deadline;
        pending[i].fd = -1;
        for (int j = i + 1; j < npending; j++)
            pending[j - 1] = pending[j];
        npending--;
        return fd;
    }
    return -1;
}

static void DropTimedOut()
{
    double now = MonotonicSeconds();
    for (int i = npending - 1; i >= 0; i--) {
        if (pending[i].deadline <= now) {
            EvtNetMsg("Client timed out before the signature", pending[i].peer);
            DropPending(i);
        }
    }
}

int AcceptClient(SERVER* srv, CLIENT* cl)
{
    // Those still waiting waited for the server, not the other way round:
    // their time limits start again.
    for (int i = 0; i < npending; i++)
        pending[i].deadline = MonotonicSeconds() + srv->opt->time_limit_s;
    for (;;) {
        if (StopRequested())
            return -1;
        WAIT_SET w;
        BuildWaitSet(srv, &w);
        int rc = poll(w.fds, (nfds_t)w.n, w.timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            ErrMsg("Error in 'poll'", nullptr, errno);
            return -1;
        }
        if (w.ctl >= 0 && (w.fds[w.ctl].revents & POLLIN))
            HandleSwitch(srv, nullptr);
        if (w.lst >= 0 && (w.fds[w.lst].revents & POLLIN)) {
            // The backlog first, so that every connection made before the
            // one served next has its time limit running.
            if (TakeConnection(srv) != 0)
                return -1;
            continue;
        }
        int fd = TakeReady(&w, cl);
        if (fd >= 0)
            return fd;
        DropTimedOut();
    }
}
