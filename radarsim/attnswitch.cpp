// radarsim-attn-on and radarsim-attn-off: the attenuator switch programs of
// the simulated station. attnwatch starts them with no arguments; they find
// radarsim's control socket in the environment variable RADARSIM_CONTROL,
// send the one switch command and wait for radarsim's acknowledgement, so
// that the attenuator is in its new state when the program ends, as with a
// real relay. Exit status 0 when the attenuator is in the state asked for,
// 1 otherwise. --help prints what the program does, --version its version;
// other arguments are ignored, as attnwatch gives none.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "envvar.h"
#include "radarsim.h"
#include "sock.h"
#include "stdfds.h"
#include "version.h"

#ifndef SWITCH_IN
#error "SWITCH_IN must be 1 (attenuator in) or 0 (attenuator out)"
#endif

// radarsim answers between two frames; two seconds is far more than that.
static const int ACK_TIMEOUT_MS = 2000;

static const char* const program = SWITCH_IN ? "radarsim-attn-on" : "radarsim-attn-off";

static void PrintHelp()
{
    printf("Usage: %s [--help | --version]\n"
           "Switches radarsim's simulated 10 dB attenuator %s: sends the command to the\n"
           "control socket named by RADARSIM_CONTROL (at most 13 characters) and waits up\n"
           "to 2 seconds for radarsim's answer. Prints the attenuator's state; exit status\n"
           "0 when it is %s, 1 otherwise.\n",
           program, SWITCH_IN ? "in" : "out", SWITCH_IN ? "in" : "out");
}

// Sends the command from the reply socket and waits for the answer. 0 when
// radarsim acknowledged.
static int Switch(SOCK* s, const char* control, char* ack)
{
    const char* cmd = SWITCH_IN ? CTL_ATTN_ON : CTL_ATTN_OFF;
    if (s->writeto(cmd, CTL_MSG_LEN, 0, control, -1, -1) != CTL_MSG_LEN) {
        fprintf(stderr, "%s: radarsim not reachable at %s\n", program, control);
        return -1;
    }
    struct pollfd pfd;
    pfd.fd = s->fd();
    pfd.events = POLLIN;
    if (poll(&pfd, 1, ACK_TIMEOUT_MS) != 1) {
        fprintf(stderr, "%s: no acknowledgement from radarsim\n", program);
        return -1;
    }
    if (s->readfrom(ack, CTL_MSG_LEN, 0, nullptr, nullptr, -1) != CTL_MSG_LEN) {
        fprintf(stderr, "%s: bad acknowledgement from radarsim\n", program);
        return -1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            PrintHelp();
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            PrintVersion(program, "attenuator switch of radarsim");
            return 0;
        }
    }
    const char* control = EnvOr("RADARSIM_CONTROL", nullptr);
    if (control == nullptr || strlen(control) > (size_t)SOCK_PATH_MAX) {
        fprintf(stderr, "%s: RADARSIM_CONTROL must name radarsim's control socket "
                        "(at most 13 characters)\n", program);
        return 1;
    }
    // The reply socket is bound to an abstract name that the system picks
    // (an address of the family alone): radarsim answers to it, and it
    // needs no file, so the program needs no folder it may write, and
    // nothing is left behind.
    SOCK s(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un any;
    memset(&any, 0, sizeof any);
    any.sun_family = AF_UNIX;
    if (!s.good() || bind(s.fd(), (struct sockaddr*)&any, sizeof any.sun_family) != 0) {
        fprintf(stderr, "%s: cannot bind the reply socket\n", program);
        return 1;
    }
    char ack[CTL_MSG_LEN];
    if (Switch(&s, control, ack) != 0)
        return 1;
    if (memcmp(ack, CTL_REFUSED, CTL_MSG_LEN) == 0) {
        fprintf(stderr, "%s: radarsim refused the command\n", program);
        return 1;
    }
    int in = memcmp(ack, CTL_ACK_IN, CTL_MSG_LEN) == 0;
    if (!in && memcmp(ack, CTL_ACK_OUT, CTL_MSG_LEN) != 0) {
        fprintf(stderr, "%s: bad acknowledgement from radarsim\n", program);
        return 1;
    }
    printf("%s: attenuator %s, %d dB\n", program, in ? "in" : "out", in ? SIM_ATTN_DB : 0);
    return in == SWITCH_IN ? 0 : 1;
}
