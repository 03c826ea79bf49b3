// The gain-control client's run: command line, registration with the radar
// data server, and the signature loop that feeds the frame processing.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <sys/socket.h>

#include "attnwatch.h"
#include "keepalive.h"
#include "notify.h"
#include "peertext.h"
#include "settings.h"
#include "sock.h"
#include "switchwatch.h"

namespace {

enum {
    SIG_LEN = 8,          // every message of the dialogue starts with 8 bytes
    HOST_MAX = 511,       // characters that fit host with its NUL
    ANSWER_MAX = 8192,    // room for the server's answer text
    WAITING_INIT = 256,   // Status: no initialization sequence in force
    REGISTER_LEN = 108
};

const char SIG_CLIENT[] = "CLIENT..";
const char SIG_PARAM[] = "PARAM...";
const char SIG_RDATA[] = "RDATA...";
const char SIG_SSPND[] = "SSPND...";
const char SIG_TRMNT[] = "TRMNT...";

// The server's answer as printed: control characters in a visible form.
char AnswerText[PeerTextRoom(ANSWER_MAX)];

// A stop request (SIGTERM, SIGINT) shuts the connection's descriptor down,
// so that the read in progress, or the next one, fails and the run ends
// through the end report as after any failed read. stop_fd is -1 while no
// socket exists; a request that comes first is kept in stop_requested and
// carried out once the connection is there.
volatile sig_atomic_t stop_fd = -1;
volatile sig_atomic_t stop_requested = 0;

// Standard output that fails (a full disk) is said once on standard error;
// the stream is cleared and writing goes on.
bool output_lost = false;

bool IsSignature(const char* sig)
{
    return memcmp(Buf, sig, SIG_LEN) == 0;
}

// Every run starts as a fresh process would, so that the client can also be
// run several times in one process.
void ResetProgramState()
{
    memset(static_cast<void*>(&RDC), 0, sizeof RDC);
    memset(static_cast<void*>(&IC), 0, sizeof IC);
    memset(static_cast<void*>(&HDR), 0, sizeof HDR);
    memset(Buf, 0, sizeof Buf);
    pwI = nullptr;
    pbI = nullptr;
    pwV = nullptr;
    pbV = nullptr;
    pwD = nullptr;
    pbD = nullptr;
    pdwR = nullptr;
    pbR = nullptr;
    pSI = nullptr;
    pSock = nullptr;
    stop_fd = -1;
    stop_requested = 0;
    output_lost = false;
    std::cout.clear();
    clearerr(stdout);
    std::cout.flags(std::ios::dec | std::ios::skipws);
    std::cout.precision(6);
    std::cout.width(0);
    std::cout.fill(' ');
    errno = 0;
}

// The program's name without its first two characters ("./"), never
// reading past a shorter name.
const char* UsageName(const char* argv0)
{
    if (argv0 == nullptr)
        return "";
    size_t skip = strnlen(argv0, 2);
    return argv0 + skip;
}

// As the conversion "%d": leading blanks skipped, trailing characters
// ignored. Only -1 (the local socket) and the TCP ports 0 to 65535 are
// ports: any other number fails, where the socket layer would take it
// modulo 65536.
int ParsePort(const char* arg, int* port)
{
    char* end;
    errno = 0;
    long v = strtol(arg, &end, 10);
    if (end == arg || errno == ERANGE || v < -1 || v > 65535)
        return -1;
    *port = (int)v;
    return 0;
}

// As the conversion "%f", with the same leniency. A NaN or an infinity
// (also a number too large for a float) is no time: with it every frame
// would report, or none ever would.
int ParseAveT(const char* arg, float* aveT)
{
    char* end;
    float v = strtof(arg, &end);
    if (end == arg || !std::isfinite(v))
        return -1;
    *aveT = v;
    return 0;
}

// Under a service manager standard output is a pipe to the journal: line
// buffering makes every line reach it when it is written, not when a buffer
// fills or the run ends. Done once, before the first output of the process.
void LineBufferedOutput()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

// Called right after output has been written (wrote) or may have been, so
// that errno still holds the failed write's error. A failed write leaves the
// stream failed, and every later line would vanish: the loss is said once,
// with the error's text, and the stream is cleared. It is said again only
// after output has gone through once more.
void CheckOutput(bool wrote)
{
    int err = errno;
    if (!std::cout.fail() && !ferror(stdout)) {
        if (wrote)
            output_lost = false;
        return;
    }
    std::cout.clear();
    clearerr(stdout);
    if (output_lost)
        return;
    output_lost = true;
    std::cerr << "Standard output failed: " << strerror(err) << "; output is lost until it can be written again"
              << std::endl;
}

// The interrupted code may be about to read errno.
void StopCaught(int)
{
    int saved = errno;
    stop_requested = 1;
    int fd = stop_fd;
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    errno = saved;
}

// A stop request that came before the connection existed.
void HonourStopRequest()
{
    if (stop_requested && pSock != nullptr)
        shutdown(pSock->fd(), SHUT_RDWR);
}

// Settings that are needed later in the run are refused now, before the
// server is contacted.
int CheckSettings(KEEPALIVE* keepalive)
{
    if (CheckAttnSettings() != 0)
        return -1;
    return LoadKeepalive(keepalive);
}

int FillRegistration()
{
    if (LoadRegistration(RDC.Name, RDC.Pass) != 0)
        return -1;
    RDC.Privelege(0);
    RDC.Intensity(1);
    RDC.Velocity(0);
    RDC.Variance(1);
    RDC.Spectrum(0);
    RDC.HRaw = 0;
    return 0;
}

// The registration dialogue; 0 once the server's echo has arrived.
int Register(const char* host, int port, const KEEPALIVE& keepalive)
{
    if (pSock->connect(host, port) < 0) {
        std::cout << "Connection failed!\n";
        return -1;
    }
    HonourStopRequest();
    if (port != -1 && EnableKeepalive(pSock->fd(), keepalive) != 0)
        return -1;
    if (pSock->write(SIG_CLIENT, SIG_LEN, 0, -1) < 0)
        return -1;
    RDC.size = REGISTER_LEN;
    if (RDC.Send_REGISTER_DC_Struct(-1) != 0)
        return -1;
    std::cout << "Connected to Radarserver\n";
    CheckOutput(true);

    if (pSock->read_msg(Buf, ANSWER_MAX, 0, -1) <= 0)
        return -1;
    EscapePeerText(Buf, ANSWER_MAX, AnswerText, sizeof AnswerText);
    std::cerr << "\n" << AnswerText << "\n";
    if (memcmp(Buf, "Data client", 11) != 0)
        return -1;
    if (RDC.Recv_REGISTER_DC_Struct(-1) != 0)
        return -1;
    std::cout << "Connected to Radarserver\n";
    CheckOutput(true);
    return 0;
}

// Follows the server's signatures until the connection ends or anything
// fails; leaves the last read's result in *rc and the body length in *Len.
void SignatureLoop(AVERAGING* avg, float aveT, int* Len, int* rc)
{
    int Status = WAITING_INIT;
    *Len = -1;
    for (;;) {
        *rc = pSock->read(Buf, SIG_LEN, 0, -1);
        if (*rc != SIG_LEN)
            return;
        if (IsSignature(SIG_RDATA)) {
            if (Status == WAITING_INIT) {
                std::cout << "Unexpected signature 'RDARA...'!\n";
                return;
            }
            if (HDR.Recv_HEADER_Struct(-1) != 0)
                return;
            *rc = pSock->read(Buf, *Len, 0, -1);
            if (*rc < 1)
                return;
            ProcessFrame(avg, aveT);
            // A report ends with nAve 0: only then was anything printed.
            CheckOutput(avg->nAve == 0);
        } else if (IsSignature(SIG_SSPND)) {
            Status = WAITING_INIT;
            std::cout << "\nSERVER: Transmission suspended!\n";
            std::cout << "CLIENT: Waiting for initialization sequence...\n";
            CheckOutput(true);
            NotifySuspended();
        } else if (IsSignature(SIG_PARAM)) {
            *Len = InitializationClient();
            CheckOutput(true);
            Status = 0;
            if (*Len == -1) {
                std::cout << "ERROR: Client Initialization failed!\n";
                return;
            }
            SwitchWatchAttenuation(IC.att_val);
        } else if (IsSignature(SIG_TRMNT)) {
            // The next read fails on the shut socket and ends the loop.
            pSock->shutdown(2);
        } else {
            std::cout << "ERROR: Bad signature recieved!\n";
            return;
        }
    }
}

// The last line tells the failed read's error, even when the line before it
// could not be written.
void EndReport(int Len, int rc)
{
    int err = errno;
    std::cout << "Data: " << Len << "\tRetCode: " << rc << std::endl;
    CheckOutput(true);
    errno = err;
    perror(" ");
}

// A server that closes while we write would otherwise end the client by
// SIGPIPE instead of the failed write and the common exit.
void PipeCaught(int)
{
}

// The signals the client handles: SIGPIPE as above, SIGTERM (how a service
// manager stops it) and SIGINT as a stop request. They are caught, not
// ignored: a caught signal returns to its default in the attenuator programs
// we start, an ignored one would stay ignored there. A disposition the
// client was started with other than the default is left as it is. A stop
// request interrupts the read it comes in (which then fails as any failed
// read does); one that comes between reads is carried out by the shut
// connection, on which the next read fails.
struct CAUGHT_SIGNALS {
    struct sigaction old_pipe;
    struct sigaction old_term;
    struct sigaction old_int;
};

void CatchSignal(int sig, void (*handler)(int), int flags, struct sigaction* old)
{
    memset(old, 0, sizeof *old); // SIG_DFL, should the query fail
    if (sigaction(sig, nullptr, old) != 0 || old->sa_handler != SIG_DFL)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void CatchSignals(CAUGHT_SIGNALS* old)
{
    CatchSignal(SIGPIPE, PipeCaught, SA_RESTART, &old->old_pipe);
    CatchSignal(SIGTERM, StopCaught, 0, &old->old_term);
    CatchSignal(SIGINT, StopCaught, 0, &old->old_int);
}

// The common exit of every path.
int ProgramExit(const CAUGHT_SIGNALS* old)
{
    std::cout.flush();
    fflush(stdout);
    CheckOutput(true);
    stop_fd = -1;
    delete pSock;
    pSock = nullptr;
    sigaction(SIGINT, &old->old_int, nullptr);
    sigaction(SIGTERM, &old->old_term, nullptr);
    sigaction(SIGPIPE, &old->old_pipe, nullptr);
    return 0;
}

} // namespace

int AttnwatchMain(int argc, char** argv)
{
    LineBufferedOutput();
    ResetProgramState();
    ApplyLogDirSetting();
    CAUGHT_SIGNALS caught;
    CatchSignals(&caught);

    std::cout << "Gain Control client.\n" << std::endl;
    CheckOutput(true);

    if (argc < 4) {
        std::cout << "Usage: " << UsageName(argc > 0 ? argv[0] : nullptr) << " <port> <host> <aveT>\n";
        return ProgramExit(&caught);
    }
    int port;
    if (ParsePort(argv[1], &port) != 0) {
        std::cout << "Invalid port number: " << argv[1] << std::endl;
        return ProgramExit(&caught);
    }
    size_t host_len = strlen(argv[2]);
    if (host_len > HOST_MAX) {
        std::cout << "Host argument refused: " << host_len << " characters, at most " << HOST_MAX << std::endl;
        return ProgramExit(&caught);
    }
    char host[HOST_MAX + 1];
    memcpy(host, argv[2], host_len + 1);
    std::cout << "Host: " << host << "  Port: " << port << std::endl;
    CheckOutput(true);
    float aveT;
    if (ParseAveT(argv[3], &aveT) != 0) {
        std::cout << "Invalid Averaging Time: " << argv[3] << std::endl;
        return ProgramExit(&caught);
    }

    pSock = new SOCK(port == -1 ? 1 : 2, 1, 0);
    if (!pSock->good())
        return ProgramExit(&caught);
    stop_fd = pSock->fd();
    HonourStopRequest();
    if (FillRegistration() != 0)
        return ProgramExit(&caught);
    KEEPALIVE keepalive;
    if (CheckSettings(&keepalive) != 0)
        return ProgramExit(&caught);
    if (Register(host, port, keepalive) != 0)
        return ProgramExit(&caught);
    NotifyReady();

    AVERAGING avg;
    InitAveraging(&avg);
    int Len;
    int rc;
    SignatureLoop(&avg, aveT, &Len, &rc);
    SwitchWatchRunEnded();
    EndReport(Len, rc);
    return ProgramExit(&caught);
}
