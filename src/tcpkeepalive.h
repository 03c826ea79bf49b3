// The TCP keepalive times of a connection to a server, and their text form
// "idle,interval,count": attnwatch's ATTNWATCH_KEEPALIVE and radarsim's
// --keepalive for its relay read the same form through one parser.
#ifndef TCPKEEPALIVE_H
#define TCPKEEPALIVE_H

// Idle time before the first probe and time between probes in seconds,
// probes without an answer before the connection counts as lost.
struct KEEPALIVE {
    int idle;
    int interval;
    int count;
};
enum {
    KEEPALIVE_TIME_MAX = 32767, // the kernel's bound of idle and interval
    KEEPALIVE_COUNT_MAX = 127   // and of the count
};
// Without a setting: a first probe after a minute, six probes 10 s apart,
// so that a vanished host is noticed in two minutes. attnwatch and
// radarsim's relay take the same default.
constexpr KEEPALIVE KEEPALIVE_DEFAULT = {60, 10, 6};

// "idle,interval,count", each a whole decimal number of digits alone from
// 1 to its bound: 0 with *ka set, or -1 for anything else.
int ParseKeepalive(const char* text, KEEPALIVE* ka);

#endif
