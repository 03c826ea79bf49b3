// The attenuator control socket: switch commands in fixed 8-byte
// datagrams from the switch programs, each acknowledged to its sender with
// the attenuator's state, or refused.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "peertext.h"
#include "radarsim.h"
#include "server-private.h"
#include "sock.h"

// Where a command came from: the sender's address as the system gave it,
// to answer to, and its name for the logs. A sender bound to a path is
// answered at that path; one bound to an abstract name (the switch
// programs bind none of their own: the system gives them one) at that
// name; an unbound one cannot be answered.
struct CTL_SENDER {
    struct sockaddr_un addr;
    socklen_t len;
    int answerable;
    char name[PeerTextRoom(sizeof(sockaddr_un::sun_path)) + 1]; // "@" and the escaped name
};

static void NameSender(CTL_SENDER* s)
{
    size_t path_ofs = offsetof(struct sockaddr_un, sun_path);
    s->answerable = s->len > (socklen_t)path_ofs;
    if (!s->answerable) {
        snprintf(s->name, sizeof s->name, "unbound sender");
        return;
    }
    size_t room = (size_t)s->len - path_ofs;
    if (s->addr.sun_path[0] == '\0') {
        // An abstract name, shown as ss(8) shows it: '@' and the name.
        s->name[0] = '@';
        EscapePeerText(s->addr.sun_path + 1, room - 1, s->name + 1, sizeof s->name - 1);
        return;
    }
    EscapePeerText(s->addr.sun_path, strnlen(s->addr.sun_path, room), s->name, sizeof s->name);
}

// Takes one whole datagram: its length (above CTL_MSG_LEN for a longer
// one, whose surplus is dropped), or -1 when none could be read. A datagram
// read is never joined with the next one, so a short one cannot complete a
// command.
static int ReadControlDatagram(SERVER* srv, char* cmd, CTL_SENDER* from)
{
    memset(from, 0, sizeof *from);
    from->len = sizeof from->addr;
    ssize_t n = recvfrom(srv->control->fd(), cmd, CTL_MSG_LEN, MSG_TRUNC | MSG_DONTWAIT,
                         (struct sockaddr*)&from->addr, &from->len);
    if (n < 0)
        return -1;
    if (from->len > (socklen_t)sizeof from->addr)
        from->len = sizeof from->addr;
    NameSender(from);
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

// Answers a command, never waiting: a sender that reads none of its
// answers fills its socket's queue, and a send that waited for room there
// would stop the stream to the client. An answer that finds no room is
// dropped, and the error log says so.
static void Answer(SERVER* srv, const CTL_SENDER* to, const char* answer)
{
    if (!to->answerable)
        return;
    if (sendto(srv->control->fd(), answer, CTL_MSG_LEN, MSG_DONTWAIT,
               (const struct sockaddr*)&to->addr, to->len) == CTL_MSG_LEN) {
        CtlAnsMsg(answer, to->name);
        return;
    }
    char msg[64];
    snprintf(msg, sizeof msg, "Control answer %.8s dropped: the sender cannot take it", answer);
    ErrMsg(msg, to->name, errno);
}

// Tells the sender of a command that was not taken, when it can be told.
static void Refuse(SERVER* srv, const CTL_SENDER* sender, const char* msg)
{
    CtlCmdMsg(msg, sender->name);
    Answer(srv, sender, CTL_REFUSED);
}

// Takes one switch command, acknowledges it to its sender, and announces a
// change to the client (if any) in a new parameter block. The
// acknowledgement goes first: the switch program waits for it while the
// client waits for the switch program, so the parameter block, which may
// have to wait for room on the connection, must not come first. A command
// that changes nothing is acknowledged all the same.
int HandleSwitch(SERVER* srv, CLIENT* cl)
{
    char cmd[CTL_MSG_LEN];
    CTL_SENDER sender;
    int got = ReadControlDatagram(srv, cmd, &sender);
    if (got < 0)
        return 0;
    char msg[96];
    if (got != CTL_MSG_LEN) {
        snprintf(msg, sizeof msg, "Control datagram of %d bytes refused, a command has %d", got,
                 CTL_MSG_LEN);
        Refuse(srv, &sender, msg);
        return 0;
    }
    int att = srv->att_db;
    if (memcmp(cmd, CTL_ATTN_ON, CTL_MSG_LEN) == 0)
        att = SIM_ATTN_DB;
    else if (memcmp(cmd, CTL_ATTN_OFF, CTL_MSG_LEN) == 0)
        att = 0;
    else {
        char shown[PeerTextRoom(CTL_MSG_LEN)];
        EscapePeerText(cmd, CTL_MSG_LEN, shown, sizeof shown);
        snprintf(msg, sizeof msg, "Unknown switch command '%s' refused", shown);
        Refuse(srv, &sender, msg);
        return 0;
    }
    char text[CTL_MSG_LEN + 1];
    memcpy(text, cmd, CTL_MSG_LEN);
    text[CTL_MSG_LEN] = '\0';
    CtlCmdMsg(text, sender.name);
    Answer(srv, &sender, att != 0 ? CTL_ACK_IN : CTL_ACK_OUT);
    if (att == srv->att_db)
        return 0;
    srv->att_db = att;
    EvtInfMsg(att != 0 ? "Attenuator switched in" : "Attenuator switched out",
              att != 0 ? "att_val 10" : "att_val 0");
    if (cl == nullptr)
        return 0;
    return SendParameters(srv, cl);
}

// The switch programs of a station's attnwatch unit run under an account
// of their own for each run (DynamicUser=): the socket's owner cannot be
// theirs, so its group gives them the right to send (--control-group,
// which the unit gives them with SupplementaryGroups=). The group is
// given under the temporary name, so that the path appears with it.
static int GiveControlGroup(const SOCKET_FILE* file, long gid)
{
    if (gid < 0)
        return 0;
    if (fchownat(AT_FDCWD, file->temp, (uid_t)-1, (gid_t)gid, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    fprintf(stderr, "radarsim: cannot give the control socket %s the group %ld: %s\n", file->path, gid,
            strerror(errno));
    return -1;
}

int BindControlSocket(SERVER* srv)
{
    const char* path = srv->opt->control;
    char why[160];
    const char* busy = ClearSocketPath(path, SOCK_DGRAM, why, sizeof why);
    if (busy != nullptr) {
        fprintf(stderr, "radarsim: cannot bind the control socket %s: %s\n", path, busy);
        return -1;
    }
    srv->control = new SOCK(AF_UNIX, SOCK_DGRAM, 0);
    SOCKET_FILE file;
    int bound = srv->control->good() && BindSocketFile(srv->control, path, &file) == 0;
    if (bound && GiveControlGroup(&file, srv->opt->control_gid) != 0) {
        DropSocketFile(&file);
        return -1;
    }
    if (!bound || PlaceSocketFile(&file) != 0) {
        fprintf(stderr, "radarsim: cannot bind the control socket %s\n", path);
        return -1;
    }
    srv->ctl_bound = 1;
    return 0;
}
