// The command line of the gain-control client: its three arguments as a run
// reads them, and "--check", which reads them and every setting without
// contacting the server.
#ifndef CMDLINE_H
#define CMDLINE_H

enum {
    LOCAL_PORT = -1, // the port argument that selects a local socket
    HOST_MAX = 511   // characters that fit the host argument with its NUL
};

// Each reader takes one argument, as the conversions "%d" and "%f" would
// (leading blanks skipped, trailing characters ignored) and within the
// client's bounds. On success it returns null; otherwise it prints the
// refusal's line on standard output (with the journal's priority err when
// standard output is the journal, the argument in the escaped form of peer
// text) and returns the refusal in words, for the end of the run.
//
// port: -1 (the local socket) or a TCP port from 0 to 65535.
const char* ReadPortArg(const char* arg, int* port);
// host: 1 to HOST_MAX characters, copied into host (HOST_MAX + 1 bytes).
const char* ReadHostArg(const char* arg, char* host);
// aveT: a finite number.
const char* ReadAveTArg(const char* arg, float* aveT);

// "attnwatch --check [<port> <host> <aveT>]", argv[0] being "--check":
// the arguments when given, then every setting (ShowSettings). Exit status
// 0 when everything is accepted, 1 when anything is refused, and after a
// usage line when one or two arguments follow.
int AttnwatchCheck(int argc, char** argv);

#endif
