// The client's command line (see cmdline.h).
#include "cmdline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "journal.h"
#include "peertext.h"
#include "settings.h"

namespace {

// The start of a refusal's line on standard output.
std::ostream& Refusal()
{
    return std::cout << JournalPrefix(stdout, PRIO_ERR);
}

// Only -1 (the local socket) and the TCP ports 0 to 65535 are ports: any
// other number fails, where the socket layer would take it modulo 65536.
int ParsePort(const char* arg, int* port)
{
    char* end;
    errno = 0;
    long v = strtol(arg, &end, 10);
    if (end == arg || errno == ERANGE || v < LOCAL_PORT || v > 65535)
        return -1;
    *port = (int)v;
    return 0;
}

// A NaN or an infinity (also a number too large for a float) is no time:
// with it every frame would report, or none ever would.
int ParseAveT(const char* arg, float* aveT)
{
    char* end;
    float v = strtof(arg, &end);
    if (end == arg || !std::isfinite(v))
        return -1;
    *aveT = v;
    return 0;
}

// The arguments of --check, all of them, each refusal with its line.
int CheckArguments(char** args)
{
    int port;
    char host[HOST_MAX + 1];
    float aveT;
    int result = 0;
    if (ReadPortArg(args[0], &port) != nullptr)
        result = -1;
    if (ReadHostArg(args[1], host) != nullptr)
        result = -1;
    if (ReadAveTArg(args[2], &aveT) != nullptr)
        result = -1;
    return result;
}

} // namespace

const char* ReadPortArg(const char* arg, int* port)
{
    if (ParsePort(arg, port) == 0)
        return nullptr;
    Refusal() << "Invalid port number: " << ShownPeerText(arg) << std::endl;
    return "invalid port number";
}

// An empty host would reach the resolver as no name at all: said here, not
// as a connection that failed.
const char* ReadHostArg(const char* arg, char* host)
{
    size_t len = strlen(arg);
    if (len == 0) {
        Refusal() << "Host argument refused: empty" << std::endl;
        return "host argument empty";
    }
    if (len > HOST_MAX) {
        Refusal() << "Host argument refused: " << len << " characters, at most " << HOST_MAX << std::endl;
        return "host argument too long";
    }
    memcpy(host, arg, len + 1);
    return nullptr;
}

const char* ReadAveTArg(const char* arg, float* aveT)
{
    if (ParseAveT(arg, aveT) == 0)
        return nullptr;
    Refusal() << "Invalid Averaging Time: " << ShownPeerText(arg) << std::endl;
    return "invalid averaging time";
}

int AttnwatchCheck(int argc, char** argv)
{
    int given = argc - 1;
    if (given == 1 || given == 2) {
        Refusal() << "Usage: attnwatch --check [<port> <host> <aveT>]" << std::endl;
        return 1;
    }
    int result = 0;
    // As a run: arguments beyond the third are ignored.
    if (given >= 3 && CheckArguments(argv + 1) != 0)
        result = 1;
    if (ShowSettings() != 0)
        result = 1;
    return result;
}
