// The switch watch (see switchwatch.h).
#include "switchwatch.h"

#include <cstdio>

#include "attnoutput.h"
#include "clock.h"
#include "journal.h"
#include "metrics.h"
#include "notify.h"

namespace {

struct EPISODE {
    bool open;
    SWITCH_DIRECTION dir;
    int att_val;     // the attenuation the program was started at
    int starts;
    int not_started; // starts whose program could not be started
    double first_s;  // monotonic time of the first start
    bool warned;     // the switch has been said not to have taken
};

EPISODE episode;
double switch_wait_s; // the run's

// The times the episode's program ran.
int Ran(const EPISODE& e)
{
    return e.starts - e.not_started;
}

// True once the episode's wait has passed.
bool WaitPassed(double now_s)
{
    return now_s - episode.first_s >= switch_wait_s;
}

// The warning that the episode's switch has not taken. A program that did
// not start is no fault of the switch: the text says so and does not begin
// as the wiring's does.
void NotTakenText(const EPISODE& e, char* text, size_t size)
{
    if (e.not_started > 0)
        snprintf(text, size,
                 "the switch-%s program did not start (%d of %d tries) and the attenuator is still %d dB; check the "
                 "program's path and rights",
                 SwitchWord(e.dir), e.not_started, e.starts, e.att_val);
    else
        snprintf(text, size,
                 OPLINE_ATT_STILL_FMT,
                 e.att_val, SwitchWord(e.dir), e.starts);
}

void CheckWait(double now_s)
{
    if (!episode.open || episode.warned || !WaitPassed(now_s))
        return;
    episode.warned = true;
    RunCounts.switches_not_taken++;
    char text[OPERATOR_TEXT_MAX];
    NotTakenText(episode, text, sizeof text);
    OperatorLine(PRIO_WARNING, "%s", text);
    NotifyOperatorText(text);
    MetricsSwitchNotTaken();
}

// The attenuation changed: a switch said not to have taken is said to have
// taken after all; one that took in time needs no word.
void EndEpisode(int att)
{
    episode.open = false;
    if (!episode.warned)
        return;
    char text[OPERATOR_TEXT_MAX];
    snprintf(text, sizeof text, OPLINE_ATT_NOW_FMT, att,
             SwitchWord(episode.dir), Ran(episode));
    OperatorLine(PRIO_NOTICE, "%s", text);
    NotifyOperatorText(text);
}

} // namespace

const char* SwitchWord(SWITCH_DIRECTION dir)
{
    return dir == SWITCH_DIR_IN ? "in" : "out";
}

void SwitchWatchReset(double wait_s)
{
    episode = EPISODE();
    switch_wait_s = wait_s;
}

void SwitchWatchAttenuationAt(int att, double now_s)
{
    if (!episode.open)
        return;
    if (att != episode.att_val)
        EndEpisode(att);
    else
        CheckWait(now_s);
}

void SwitchWatchProgramStartingAt(SWITCH_DIRECTION dir, int att, double now_s)
{
    // The attenuation the program starts at is the server's latest: one
    // that changed unseen ends the old episode first. The other direction
    // at the same attenuation cannot come from a report (each direction has
    // its own attenuation); should it come, the new program starts afresh.
    SwitchWatchAttenuationAt(att, now_s);
    if (episode.open && episode.dir != dir)
        episode.open = false;
    if (!episode.open) {
        episode = EPISODE{true, dir, att, 0, 0, now_s, false};
        RunCounts.switch_episodes++;
    }
    episode.starts++;
    RunCounts.programs_started[dir]++;
}

void SwitchWatchProgramNotStarted(SWITCH_DIRECTION dir)
{
    RunCounts.programs_not_started[dir]++;
    if (episode.open && episode.dir == dir)
        episode.not_started++;
}

void SwitchWatchRunEndedAt(double now_s)
{
    if (!episode.open)
        return;
    episode.open = false;
    if (!episode.warned) {
        if (!WaitPassed(now_s))
            return;
        RunCounts.switches_not_taken++;
    }
    if (episode.not_started > 0)
        OperatorLine(PRIO_WARNING,
                     "run ended with the switch-%s program not started (%d of %d tries) and the attenuator still %d dB",
                     SwitchWord(episode.dir), episode.not_started, episode.starts, episode.att_val);
    else
        OperatorLine(PRIO_WARNING, OPLINE_ENDED_STILL_FMT,
                     episode.att_val, SwitchWord(episode.dir), episode.starts);
}

void SwitchWatchProgramStarting(SWITCH_DIRECTION dir, int att)
{
    SwitchWatchProgramStartingAt(dir, att, MonotonicSeconds());
}

void SwitchWatchAttenuation(int att)
{
    SwitchWatchAttenuationAt(att, MonotonicSeconds());
}

void SwitchWatchRunEnded()
{
    SwitchWatchRunEndedAt(MonotonicSeconds());
}

bool SwitchWatchNotTakenText(char* text, size_t size)
{
    if (!episode.open || !episode.warned)
        return false;
    NotTakenText(episode, text, size);
    return true;
}

SWITCH_EPISODE SwitchWatchEpisode()
{
    SWITCH_EPISODE c;
    c.open = episode.open;
    c.not_taken_said = episode.open && episode.warned;
    c.dir = episode.dir;
    c.att_val = episode.att_val;
    c.starts = episode.starts;
    c.not_started = episode.not_started;
    return c;
}
