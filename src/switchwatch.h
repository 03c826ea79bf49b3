// The switch watch: did the attenuator change after its program ran?
//
// Starting a program changes nothing in the client; the new attenuation
// arrives only in a later parameter block. An episode begins with the first
// program start while none is open and ends when the server reports another
// attenuation. Until then every report may start the same program again
// (a slow switch still gets its command), and each start is counted in the
// episode. When the run's switch wait (ATTNWATCH_SWITCH_WAIT) on the client's monotonic
// clock have passed since the episode's first start and the attenuation is
// still the old one, the switch counts as not taken: said once on standard
// error (warning) and in the service manager's status, and once more when
// the attenuation finally changes or the run ends. The wait is a time, not a
// count of reports: after a server stall the backlog of frames at the old
// attenuation brings many reports before the new parameter block.
//
// The watch looks at the clock when the server reports an attenuation (each
// parameter block and each frame) and when a program is about to start. One
// thread: the run's.
#ifndef SWITCHWATCH_H
#define SWITCHWATCH_H

#include <cstddef>

#include "runcounts.h"

// "in" or "out".
const char* SwitchWord(SWITCH_DIRECTION dir);

// A new run, whose switches may take wait_s seconds (ATTNWATCH_SWITCH_WAIT)
// to show: no episode. The watch's counts are in RunCounts.
void SwitchWatchReset(double wait_s);

// The program of dir is about to start at attenuation att.
void SwitchWatchProgramStarting(SWITCH_DIRECTION dir, int att);

// The program of dir, counted as starting just before, could not be
// started (a missing path, no right to run it): the episode counts it apart,
// so that its warning says the program did not start.
void SwitchWatchProgramNotStarted(SWITCH_DIRECTION dir);

// The attenuation the server reports now, signed as IC.att_val: the run
// calls it with each parameter block, the frame processing with each frame.
// Another attenuation than the episode's ends it.
void SwitchWatchAttenuation(int att);

// The run ends: an episode still open whose wait has passed is said.
void SwitchWatchRunEnded();

// The same with the clock's reading given (seconds of MonotonicSeconds), for
// tests that step a clock of their own.
void SwitchWatchProgramStartingAt(SWITCH_DIRECTION dir, int att, double now_s);
void SwitchWatchAttenuationAt(int att, double now_s);
void SwitchWatchRunEndedAt(double now_s);

// While the open episode has been said not to have taken: its warning as
// the operator line says it, now (true); false otherwise.
bool SwitchWatchNotTakenText(char* text, size_t size);

// The episode now open, or the last one.
struct SWITCH_EPISODE {
    bool open;           // an episode is open now
    bool not_taken_said; // and it has been said not to have taken
    SWITCH_DIRECTION dir; // of the open episode, else of the last one
    int att_val;         // the attenuation its program was started at
    int starts;          // its starts so far
    int not_started;     // of those, the ones that could not be started
};
SWITCH_EPISODE SwitchWatchEpisode();

#endif
