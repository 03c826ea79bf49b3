// The gain-control client's run: command line, registration with the radar
// data server, the signature loop that feeds the frame processing, the stop
// requests and the end of the run.
#ifndef ATTNWATCH_H
#define ATTNWATCH_H

#include "settings.h"

// The operator lines' tag of the client: "attnwatch: ...".
inline constexpr char ATTNWATCH_TAG[] = "attnwatch";

// Every run starts as a fresh process would, so that the client can also be
// run several times in one process: the one reset of a run's state, that
// of the program-wide records and the frame layout, the stop request, the
// standard output's state and format, the run's counters, the switch watch
// and the metrics.
// s: the run's settings, of which the switch watch takes its wait.
void ResetRun(const CLIENT_SETTINGS& s);

// True once a stop request (SIGTERM, SIGINT, SIGHUP) has come: from then on
// no attenuator program starts, and the run ends before the next message.
bool StopRequested();

// The whole client run; returns the exit status (0 on every path).
int AttnwatchMain(int argc, char** argv);

#endif
