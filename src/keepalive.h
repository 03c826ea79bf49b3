// TCP keepalive on the client's connection to the server: a server host
// that vanishes (power cut, cable, crash) makes the blocked read fail after
// the probes go unanswered, instead of leaving the client waiting forever.
// A live host answers the probes, so a server that only stops sending
// keeps the connection.
#ifndef KEEPALIVE_H
#define KEEPALIVE_H

#include "tcpkeepalive.h"

// Turns keepalive on for the connected TCP socket fd with ka's times; 0, or
// -1 after an error entry.
int EnableKeepalive(int fd, const KEEPALIVE& ka);

#endif
