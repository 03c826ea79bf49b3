// The gain-control client's run: command line, registration with the radar
// data server, the signature loop that feeds the frame processing, the stop
// requests and the end of the run.
#ifndef ATTNWATCH_H
#define ATTNWATCH_H

// The operator lines' tag of the client: "attnwatch: ...".
inline constexpr char ATTNWATCH_TAG[] = "attnwatch";

// True once a stop request (SIGTERM, SIGINT, SIGHUP) has come: from then on
// no attenuator program starts, and the run ends before the next message.
bool StopRequested();

// The whole client run; returns the exit status (0 on every path).
int AttnwatchMain(int argc, char** argv);

#endif
