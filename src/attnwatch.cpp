// The gain-control client's run: command line, registration with the radar
// data server, and the signature loop that feeds the frame processing.
#include "attnwatch.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/socket.h>

#include "attnoutput.h"
#include "attnprogram.h"
#include "averaging.h"
#include "cmdline.h"
#include "frames.h"
#include "journal.h"
#include "keepalive.h"
#include "metrics.h"
#include "notify.h"
#include "peertext.h"
#include "protocol.h"
#include "runcounts.h"
#include "Service.h"
#include "serverwait.h"
#include "settings.h"
#include "sock.h"
#include "switchwatch.h"

namespace {

enum {
    ANSWER_MAX = 8192,    // room for the server's answer text
    WAITING_INIT = 256,   // Status: no initialization sequence in force
    REASON_MAX = 160      // room for the reason a run ended, in words
};

// The server's answer as printed: control characters in a visible form.
char AnswerText[PeerTextRoom(ANSWER_MAX)];

// A stop request (SIGTERM, SIGINT, SIGHUP) shuts the connection's
// descriptor down, so that the wait or read in progress, or the next one,
// fails and the run ends through the end report as after any failed read;
// and the signature loop looks at it before every message, since a shut
// socket still gives what the server had queued. stop_fd is
// -1 while no socket exists; a request that comes first is kept in
// stop_signal (the signal's number, 0: none) and carried out once the
// connection is there.
volatile sig_atomic_t stop_fd = -1;
volatile sig_atomic_t stop_signal = 0;

// Why the run ended, in words, for the line "attnwatch: run ended: ..." on
// standard error and the service manager's last status; prio is that line's
// journal priority. err is the error number of the failed read or write
// that ended the run, 0 when none did: the end report's last line prints
// its text, so that an error left over from anything earlier and reported
// already (standard output on a full disk) never shows there.
struct RUN_END {
    JOURNAL_PRIORITY prio;
    int err;
    char reason[REASON_MAX];
};

void SetEnd(RUN_END* end, JOURNAL_PRIORITY prio, int err, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

void SetEnd(RUN_END* end, JOURNAL_PRIORITY prio, int err, const char* fmt, ...)
{
    end->prio = prio;
    end->err = err;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(end->reason, sizeof end->reason, fmt, ap);
    va_end(ap);
}

// Where in the dialogue a transfer failed, for the reason's words.
enum DIALOGUE_PLACE { IN_REGISTRATION, BETWEEN_FRAMES, INSIDE_FRAME };

const char* PlaceText(DIALOGUE_PLACE place)
{
    switch (place) {
    case IN_REGISTRATION:
        return "during the registration";
    case BETWEEN_FRAMES:
        return "between frames";
    case INSIDE_FRAME:
        return "inside a frame";
    }
    return "";
}

// The answer clock ran out: the run ends as after a read that timed out.
void NoAnswer(RUN_END* end)
{
    SetEnd(end, PRIO_ERR, ETIMEDOUT, "the server did not answer within %s s", AnswerTimeoutText());
}

// A read that failed at place: when the answer clock ended its wait, the
// server did not answer in time, whatever error the read gives; else err,
// taken right after it from an errno cleared before it, tells a closed
// connection (0) from a failure.
void ReadFailed(RUN_END* end, DIALOGUE_PLACE place, int err)
{
    if (ServerAnswerRanOut())
        NoAnswer(end);
    else if (err == 0)
        SetEnd(end, PRIO_WARNING, 0, "the server closed the connection %s", PlaceText(place));
    else
        SetEnd(end, PRIO_ERR, err, "a read failed %s: %s", PlaceText(place), strerror(err));
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

// A stop request explains whatever failed after it; the failed read's
// error stays for the end report.
void StopExplains(RUN_END* end)
{
    int sig = stop_signal;
    if (sig != 0)
        SetEnd(end, PRIO_NOTICE, end->err, "stopped by %s", SignalName(sig));
}

// "<3>" before a failure line on standard output when that is the journal:
// `journalctl -p err` then finds it. Nothing anywhere else.
const char* FailurePrefix()
{
    return JournalPrefix(stdout, PRIO_ERR);
}

// Standard output that fails (a full disk) is said once on standard error;
// the stream is cleared and writing goes on.
bool output_lost = false;

bool IsSignature(const char* sig)
{
    return memcmp(Buf, sig, SIG_LEN) == 0;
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
    std::cerr << JournalPrefix(stderr, PRIO_ERR) << "Standard output failed: " << strerror(err)
              << "; output is lost until it can be written again" << std::endl;
}

// The interrupted code may be about to read errno.
void StopCaught(int sig)
{
    int saved = errno;
    stop_signal = sig;
    int fd = stop_fd;
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    errno = saved;
}

// A stop request that came before the connection existed.
void HonourStopRequest()
{
    if (stop_signal != 0 && pSock != nullptr)
        shutdown(pSock->fd(), SHUT_RDWR);
}

// A stop request ends the signature loop before the next message: what the
// server has queued on the connection is not read (a shut socket still
// gives the bytes that arrived before), so no report after the request can
// start an attenuator program. The end report's figures are those of a
// read on the shut connection: rc 0, no error.
bool StopBeforeNextMessage(int* rc, RUN_END* end)
{
    if (stop_signal == 0)
        return false;
    *rc = 0;
    end->err = 0;
    StopExplains(end);
    return true;
}

// Waits for the server's next message at place; 0, or -1 with the reason
// in *end. An answer that does not come in time ends the run as a read that
// timed out; a stop request as the read it interrupted.
int WaitForServer(DIALOGUE_PLACE place, RUN_END* end)
{
    switch (AwaitServer(pSock)) {
    case SERVER_READY:
        return 0;
    case SERVER_NO_ANSWER:
        NoAnswer(end);
        return -1;
    case SERVER_STOPPED:
        ReadFailed(end, place, EINTR);
        return -1;
    }
    return 0;
}

// Copies a setting that fits its field into the zero-filled field.
void CopyField(char* field, size_t size, const char* value)
{
    memset(field, 0, size);
    memcpy(field, value, strnlen(value, size - 1));
}

// The name and password have been checked against their fields.
void FillRegistration(const CLIENT_SETTINGS& s)
{
    CopyField(RDC.Name, sizeof RDC.Name, s.name);
    CopyField(RDC.Pass, sizeof RDC.Pass, s.pass);
    RDC.Privelege(0);
    RDC.Intensity(1);
    RDC.Velocity(0);
    RDC.Variance(1);
    RDC.Spectrum(0);
    RDC.HRaw = 0;
}

// The server's answer on standard error: a newline, the answer and a
// newline, the answer in the escaped form of peer text that begins a line,
// so that it never carries a journal priority nor reads as an operator line.
void EchoAnswer()
{
    EscapePeerLine(Buf, ANSWER_MAX, AnswerText, sizeof AnswerText);
    std::cerr << "\n" << AnswerText << "\n";
}

// Sends the signature and the request; 0, or -1 with the reason in *end.
int SendRegistration(RUN_END* end)
{
    errno = 0;
    int sent = pSock->write(SIG_CLIENT, SIG_LEN, 0, -1);
    if (sent >= 0) {
        RDC.size = REGISTER_DC_SIZE;
        sent = RDC.Send_REGISTER_DC_Struct(-1) == 0 ? 0 : -1;
    }
    if (sent < 0) {
        int err = errno;
        SetEnd(end, PRIO_ERR, err, "a write failed during the registration: %s", strerror(err));
        return -1;
    }
    return 0;
}

// The registration dialogue; 0 once the server's echo has arrived, else -1
// with the reason in *end.
int Register(const char* host, int port, const CLIENT_SETTINGS& s, RUN_END* end)
{
    if (pSock->connect(host, port) < 0) {
        std::cout << FailurePrefix() << "Connection failed!\n";
        SetEnd(end, PRIO_ERR, 0, "the connection to the server failed");
        return -1;
    }
    HonourStopRequest();
    // The server's time to answer runs from the connection on, and every
    // receive waits within it, also one inside a message.
    ServerWaitConnected(s.answer_timeout, s.silence_warn);
    pSock->set_wait(AwaitServerBytes);
    if (port != LOCAL_PORT && EnableKeepalive(pSock->fd(), s.keepalive) != 0) {
        SetEnd(end, PRIO_ERR, 0, "the keepalive of the connection could not be set");
        return -1;
    }
    if (SendRegistration(end) != 0)
        return -1;
    std::cout << "Connected to Radarserver\n";
    CheckOutput(true);

    errno = 0;
    if (pSock->read_msg(Buf, ANSWER_MAX, 0, -1) <= 0) {
        ReadFailed(end, IN_REGISTRATION, errno);
        return -1;
    }
    EchoAnswer();
    if (memcmp(Buf, "Data client", 11) != 0) {
        SetEnd(end, PRIO_ERR, 0,
               "the server refused the registration (its answer does not begin with \"Data client\")");
        return -1;
    }
    errno = 0;
    if (RDC.Recv_REGISTER_DC_Struct(-1) != 0) {
        ReadFailed(end, IN_REGISTRATION, errno);
        return -1;
    }
    std::cout << "Connected to Radarserver\n";
    CheckOutput(true);
    return 0;
}

// Receives the header and the body of a frame; 0, or -1 with the reason in
// *end. The body read's result goes to *rc.
int ReceiveFrame(int Len, int* rc, RUN_END* end)
{
    errno = 0;
    if (HDR.Recv_HEADER_Struct(-1) != 0) {
        ReadFailed(end, INSIDE_FRAME, errno);
        return -1;
    }
    errno = 0;
    *rc = pSock->read(Buf, Len, 0, -1);
    if (*rc < 1) {
        ReadFailed(end, INSIDE_FRAME, *rc < 0 ? errno : 0);
        return -1;
    }
    return 0;
}

// The 8 bytes of a signature not in the dialogue, printable.
void BadSignature(RUN_END* end)
{
    char shown[PeerTextRoom(SIG_LEN)];
    EscapePeerText(Buf, SIG_LEN, shown, sizeof shown);
    SetEnd(end, PRIO_ERR, 0, "bad signature \"%s\"", shown);
}

// Follows the server's signatures until the connection ends or anything
// fails; leaves the last read's result in *rc, the body length in *Len and
// the reason in *end. A failed read after "TRMNT..." is the end the server
// asked for.
void SignatureLoop(AVERAGING* avg, float aveT, const CLIENT_SETTINGS& s, int* Len, int* rc, RUN_END* end)
{
    int Status = WAITING_INIT;
    bool terminated = false;
    *Len = -1;
    for (;;) {
        if (StopBeforeNextMessage(rc, end))
            return;
        if (WaitForServer(BETWEEN_FRAMES, end) != 0) {
            *rc = -1;
            return;
        }
        errno = 0;
        *rc = pSock->read(Buf, SIG_LEN, 0, -1);
        if (*rc != SIG_LEN) {
            int err = *rc < 0 ? errno : 0;
            if (terminated)
                SetEnd(end, PRIO_NOTICE, err, "the server ended the transmission (TRMNT...)");
            else
                ReadFailed(end, BETWEEN_FRAMES, err);
            return;
        }
        if (IsSignature(SIG_RDATA)) {
            if (Status == WAITING_INIT) {
                std::cout << FailurePrefix() << "Unexpected signature 'RDARA...'!\n";
                SetEnd(end, PRIO_ERR, 0, "unexpected signature: data (RDATA...) before a parameter block");
                return;
            }
            if (ReceiveFrame(*Len, rc, end) != 0)
                return;
            ServerWaitFrame();
            ProcessFrame(avg, aveT, s);
            // A report ends with nAve 0: only then was anything printed.
            CheckOutput(avg->nAve == 0);
        } else if (IsSignature(SIG_SSPND)) {
            Status = WAITING_INIT;
            std::cout << "\nSERVER: Transmission suspended!\n";
            std::cout << "CLIENT: Waiting for initialization sequence...\n";
            CheckOutput(true);
            NotifySuspended();
            MetricsSuspended();
            ServerWaitSuspended();
        } else if (IsSignature(SIG_PARAM)) {
            errno = 0;
            *Len = InitializationClient();
            // The read's error, unless a failed print-out has put its own
            // in its place.
            int err = std::cout.fail() || ferror(stdout) ? 0 : errno;
            CheckOutput(true);
            Status = 0;
            if (*Len == -1) {
                std::cout << FailurePrefix() << "ERROR: Client Initialization failed!\n";
                if (ServerAnswerRanOut())
                    NoAnswer(end);
                else if (err != 0)
                    SetEnd(end, PRIO_ERR, err, "a read failed inside the parameter block (PARAM...): %s",
                           strerror(err));
                else
                    SetEnd(end, PRIO_ERR, 0,
                           "the parameter block (PARAM...) was cut short or refused (see the line before)");
                return;
            }
            MetricsParameterBlock(IC.att_val);
            SwitchWatchAttenuation(IC.att_val);
            ServerWaitParameterBlock();
        } else if (IsSignature(SIG_TRMNT)) {
            // The next read fails on the shut socket and ends the loop.
            pSock->shutdown(2);
            terminated = true;
        } else {
            std::cout << FailurePrefix() << "ERROR: Bad signature recieved!\n";
            BadSignature(end);
            return;
        }
    }
}

// The last line is perror(" ") of the failed read's error (" : Success"
// when the run ended without one), even when the line before it could not
// be written. It carries the run's end priority when it tells a failure.
void EndReport(int Len, int rc, const RUN_END& end)
{
    std::cout << "Data: " << Len << "\tRetCode: " << rc << std::endl;
    CheckOutput(true);
    std::string line = " : ";
    line += strerror(end.err);
    line += '\n';
    if (end.err != 0)
        WriteWithPriority(stderr, end.prio, line.c_str());
    else
        fputs(line.c_str(), stderr);
    fflush(stderr);
}

// A server that closes while we write would otherwise end the client by
// SIGPIPE instead of the failed write and the common exit.
void PipeCaught(int)
{
}

// The signals the client handles: SIGPIPE as above, SIGTERM (how a service
// manager stops it), SIGINT and SIGHUP (a terminal that closes) as a stop
// request. They are caught, not ignored: a caught signal returns to its
// default in the attenuator programs we start, an ignored one would stay
// ignored there. A disposition the client was started with other than the
// default is left as it is. A stop request interrupts the read it comes in
// (which then fails as any failed read does); one that comes between reads
// is carried out by the shut connection, on which the next read fails.
struct CAUGHT_SIGNALS {
    struct sigaction old_pipe;
    struct sigaction old_term;
    struct sigaction old_int;
    struct sigaction old_hup;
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
    CatchSignal(SIGHUP, StopCaught, 0, &old->old_hup);
}

// The one line that says why the run ended, on standard error, and the
// service manager's last word of it.
void SayRunEnded(RUN_END* end)
{
    StopExplains(end);
    OperatorLine(end->prio, OPLINE_RUN_ENDED_FMT, end->reason);
    NotifyStopping(end->reason);
}

// The common exit of every path.
int ProgramExit(const CAUGHT_SIGNALS* old, RUN_END* end)
{
    std::cout.flush();
    fflush(stdout);
    CheckOutput(true);
    SayRunEnded(end);
    MetricsRunEnded();
    stop_fd = -1;
    delete pSock;
    pSock = nullptr;
    sigaction(SIGHUP, &old->old_hup, nullptr);
    sigaction(SIGINT, &old->old_int, nullptr);
    sigaction(SIGTERM, &old->old_term, nullptr);
    sigaction(SIGPIPE, &old->old_pipe, nullptr);
    return 0;
}

// "Host: <host>  Port: <port>", the host escaped as peer text: a newline in
// it would forge a line.
void ShowServer(const char* host, int port)
{
    std::cout << "Host: " << ShownPeerText(host) << "  Port: " << port << std::endl;
    CheckOutput(true);
}

// The command line; 0, or -1 with its line printed and the reason in *end.
int ReadCommandLine(int argc, char** argv, int* port, char* host, float* aveT, RUN_END* end)
{
    if (argc < 4) {
        std::cout << FailurePrefix() << "Usage: " << UsageName(argc > 0 ? argv[0] : nullptr)
                  << " <port> <host> <aveT>\n";
        SetEnd(end, PRIO_ERR, 0, "bad command line: fewer than three arguments");
        return -1;
    }
    const char* refused = ReadPortArg(argv[1], port);
    if (refused == nullptr)
        refused = ReadHostArg(argv[2], host);
    if (refused == nullptr) {
        ShowServer(host, *port);
        refused = ReadAveTArg(argv[3], aveT);
    }
    if (refused != nullptr) {
        SetEnd(end, PRIO_ERR, 0, "bad command line: %s", refused);
        return -1;
    }
    return 0;
}

// The run from the command line to the end report; returns when it is
// over, with the reason in *end.
void RunClient(int argc, char** argv, const CLIENT_SETTINGS& s, RUN_END* end)
{
    int port;
    char host[HOST_MAX + 1];
    float aveT;
    if (ReadCommandLine(argc, argv, &port, host, &aveT, end) != 0)
        return;
    MetricsRunStarted(host, port, s.metrics_file);

    SOCK_FAMILY family = port == LOCAL_PORT ? SOCK_FAMILY_PATH : SOCK_FAMILY_INTERNET;
    pSock = new SOCK(family, SOCK_TYPE_STREAM, SOCK_PROTOCOL_DEFAULT);
    if (!pSock->good()) {
        SetEnd(end, PRIO_ERR, 0, "the socket could not be created");
        return;
    }
    stop_fd = pSock->fd();
    HonourStopRequest();
    // A refused setting, read at the start, is said before the server is
    // contacted.
    if (s.refusal.var != nullptr) {
        SayRefusedSetting(s);
        SetEnd(end, PRIO_ERR, 0, "a setting was refused");
        return;
    }
    FillRegistration(s);
    MetricsThresholds((float)s.level.in, (float)s.level.out);
    KeepPasswordFromPrograms();
    if (Register(host, port, s, end) != 0)
        return;
    NotifyReady();

    AVERAGING avg;
    InitAveraging(&avg);
    MetricsRegistered();
    int Len;
    int rc;
    SignatureLoop(&avg, aveT, s, &Len, &rc, end);
    StopExplains(end);
    SwitchWatchRunEnded();
    EndReport(Len, rc, *end);
}

} // namespace

void ResetRun(const CLIENT_SETTINGS& s)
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
    stop_signal = 0;
    output_lost = false;
    std::cout.clear();
    clearerr(stdout);
    std::cout.flags(std::ios::dec | std::ios::skipws);
    std::cout.precision(6);
    std::cout.width(0);
    std::cout.fill(' ');
    ResetRunCounts();
    SwitchWatchReset(s.switch_wait_s);
    MetricsReset();
    errno = 0;
}

bool StopRequested()
{
    return stop_signal != 0;
}

int AttnwatchMain(int argc, char** argv)
{
    LineBufferedOutput();
    // Every setting is read here, once; a refusal is said where the run
    // checks them, after the command line.
    CLIENT_SETTINGS settings;
    ReadSettings(&settings);
    ResetRun(settings);
    SetLogDir(settings.log_dir);
    CAUGHT_SIGNALS caught;
    CatchSignals(&caught);

    std::cout << "Gain Control client.\n" << std::endl;
    CheckOutput(true);

    RUN_END end;
    SetEnd(&end, PRIO_ERR, 0, "unknown");
    RunClient(argc, argv, settings, &end);
    return ProgramExit(&caught, &end);
}
