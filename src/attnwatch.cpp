// The gain-control client's run: command line, registration with the radar
// data server, and the signature loop that feeds the frame processing.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "attnwatch.h"
#include "notify.h"
#include "settings.h"
#include "sock.h"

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
    std::cout.clear();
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
int Register(const char* host, int port)
{
    if (pSock->connect(host, port) < 0) {
        std::cout << "Connection failed!\n";
        return -1;
    }
    if (pSock->write(SIG_CLIENT, SIG_LEN, 0, -1) < 0)
        return -1;
    RDC.size = REGISTER_LEN;
    if (RDC.Send_REGISTER_DC_Struct(-1) != 0)
        return -1;
    std::cout << "Connected to Radarserver\n";

    if (pSock->read_msg(Buf, ANSWER_MAX, 0, -1) <= 0)
        return -1;
    std::cerr << "\n" << Buf << "\n";
    if (memcmp(Buf, "Data client", 11) != 0)
        return -1;
    if (RDC.Recv_REGISTER_DC_Struct(-1) != 0)
        return -1;
    std::cout << "Connected to Radarserver\n";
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
        } else if (IsSignature(SIG_SSPND)) {
            Status = WAITING_INIT;
            std::cout << "\nSERVER: Transmission suspended!\n";
            std::cout << "CLIENT: Waiting for initialization sequence...\n";
            NotifySuspended();
        } else if (IsSignature(SIG_PARAM)) {
            *Len = InitializationClient();
            Status = 0;
            if (*Len == -1) {
                std::cout << "ERROR: Client Initialization failed!\n";
                return;
            }
        } else if (IsSignature(SIG_TRMNT)) {
            // The next read fails on the shut socket and ends the loop.
            pSock->shutdown(2);
        } else {
            std::cout << "ERROR: Bad signature recieved!\n";
            return;
        }
    }
}

void EndReport(int Len, int rc)
{
    std::cout << "Data: " << Len << "\tRetCode: " << rc << std::endl;
    perror(" ");
}

// A server that closes while we write would otherwise end the client by
// SIGPIPE instead of the failed write and the common exit. The signal is
// caught, not ignored: a caught signal returns to its default in the
// attenuator programs we start, an ignored one would stay ignored there.
// A disposition the client was started with other than the default is
// left as it is.
void PipeCaught(int)
{
}

void CatchSigpipe(struct sigaction* old)
{
    memset(old, 0, sizeof *old); // SIG_DFL, should the query fail
    if (sigaction(SIGPIPE, nullptr, old) != 0 || old->sa_handler != SIG_DFL)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = PipeCaught;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
}

// The common exit of every path.
int ProgramExit(const struct sigaction* old_pipe)
{
    delete pSock;
    pSock = nullptr;
    std::cout.flush();
    fflush(stdout);
    sigaction(SIGPIPE, old_pipe, nullptr);
    return 0;
}

} // namespace

int AttnwatchMain(int argc, char** argv)
{
    ResetProgramState();
    ApplyLogDirSetting();
    struct sigaction old_sigpipe;
    CatchSigpipe(&old_sigpipe);
    const struct sigaction* old_pipe = &old_sigpipe;

    std::cout << "Gain Control client.\n" << std::endl;

    if (argc < 4) {
        std::cout << "Usage: " << UsageName(argc > 0 ? argv[0] : nullptr) << " <port> <host> <aveT>\n";
        return ProgramExit(old_pipe);
    }
    int port;
    if (ParsePort(argv[1], &port) != 0) {
        std::cout << "Invalid port number: " << argv[1] << std::endl;
        return ProgramExit(old_pipe);
    }
    size_t host_len = strlen(argv[2]);
    if (host_len > HOST_MAX) {
        std::cout << "Host argument refused: " << host_len << " characters, at most " << HOST_MAX << std::endl;
        return ProgramExit(old_pipe);
    }
    char host[HOST_MAX + 1];
    memcpy(host, argv[2], host_len + 1);
    std::cout << "Host: " << host << "  Port: " << port << std::endl;
    float aveT;
    if (ParseAveT(argv[3], &aveT) != 0) {
        std::cout << "Invalid Averaging Time: " << argv[3] << std::endl;
        return ProgramExit(old_pipe);
    }

    pSock = new SOCK(port == -1 ? 1 : 2, 1, 0);
    if (!pSock->good())
        return ProgramExit(old_pipe);
    if (FillRegistration() != 0)
        return ProgramExit(old_pipe);
    if (Register(host, port) != 0)
        return ProgramExit(old_pipe);
    NotifyReady();

    AVERAGING avg;
    InitAveraging(&avg);
    int Len;
    int rc;
    SignatureLoop(&avg, aveT, &Len, &rc);
    EndReport(Len, rc);
    return ProgramExit(old_pipe);
}
