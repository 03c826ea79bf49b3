// The attenuator control socket: switch commands in fixed 8-byte
// datagrams from the switch programs, each acknowledged to its sender with
// the attenuator's state, or refused.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "peertext.h"
#include "radarsim.h"
#include "server-private.h"
#include "sock.h"

// Takes one whole datagram: its length (above CTL_MSG_LEN for a longer
// one, whose surplus is dropped), or -1 when none could be read. sender
// gets the sender's path, empty for an unbound sender. A datagram read is
// never joined with the next one, so a short one cannot complete a command.
static int ReadControlDatagram(SERVER* srv, char* cmd, char* sender, size_t size)
{
    struct sockaddr_un from;
    socklen_t from_len = sizeof from;
    memset(&from, 0, sizeof from);
    ssize_t n = recvfrom(srv->control->fd(), cmd, CTL_MSG_LEN, MSG_TRUNC | MSG_DONTWAIT,
                         (struct sockaddr*)&from, &from_len);
    if (n < 0)
        return -1;
    sender[0] = '\0';
    size_t path_ofs = offsetof(struct sockaddr_un, sun_path);
    if (from_len > (socklen_t)path_ofs) {
        size_t path_len = strnlen(from.sun_path, (size_t)from_len - path_ofs);
        if (path_len >= size)
            path_len = size - 1;
        memcpy(sender, from.sun_path, path_len);
        sender[path_len] = '\0';
    }
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

// Tells the sender of a command that was not taken, when it can be told.
static void Refuse(SERVER* srv, const char* sender, const char* who, const char* msg)
{
    CtlCmdMsg(msg, who);
    if (sender[0] != '\0') {
        srv->control->writeto(CTL_REFUSED, CTL_MSG_LEN, 0, sender, -1, -1);
        CtlAnsMsg(CTL_REFUSED, who);
    }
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
    char sender[SOCK_PATH_MAX + 2]; // a peer's path as accept delivers it: 14 bytes and a NUL
    int got = ReadControlDatagram(srv, cmd, sender, sizeof sender);
    if (got < 0)
        return 0;
    const char* who = sender[0] != '\0' ? sender : "unbound sender";
    char msg[96];
    if (got != CTL_MSG_LEN) {
        snprintf(msg, sizeof msg, "Control datagram of %d bytes refused, a command has %d", got,
                 CTL_MSG_LEN);
        Refuse(srv, sender, who, msg);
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
        Refuse(srv, sender, who, msg);
        return 0;
    }
    char text[CTL_MSG_LEN + 1];
    memcpy(text, cmd, CTL_MSG_LEN);
    text[CTL_MSG_LEN] = '\0';
    CtlCmdMsg(text, who);

    const char* ack = att != 0 ? CTL_ACK_IN : CTL_ACK_OUT;
    if (sender[0] != '\0') {
        srv->control->writeto(ack, CTL_MSG_LEN, 0, sender, -1, -1);
        CtlAnsMsg(ack, who);
    }
    if (att == srv->att_db)
        return 0;
    srv->att_db = att;
    EvtInfMsg(att != 0 ? "Attenuator switched in" : "Attenuator switched out",
              att != 0 ? "att_val 10" : "att_val 0");
    if (cl == nullptr)
        return 0;
    return SendParameters(srv, cl);
}
