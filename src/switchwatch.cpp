// The switch watch (see switchwatch.h).
#include "switchwatch.h"

#include "attnoutput.h"
#include "clock.h"
#include "journal.h"
#include "metrics.h"
#include "notify.h"
#include "settings.h"

namespace {

struct EPISODE {
    bool open;
    SWITCH_DIRECTION dir;
    int att;         // the attenuation the program was started at
    int starts;
    int not_started; // starts whose program could not be started
    double first_s;  // monotonic time of the first start
    bool warned;     // the switch has been said not to have taken
};

EPISODE episode;
SWITCH_COUNTS counts;

SWITCH_EPISODE_STATUS StatusOf(const EPISODE& e)
{
    return SWITCH_EPISODE_STATUS{e.att, SwitchWord(e.dir), e.starts, e.not_started};
}

// The times the episode's program ran.
int Ran(const EPISODE& e)
{
    return e.starts - e.not_started;
}

// True once the episode's wait has passed. A refused setting (said on
// standard output) keeps the watch quiet; a run refuses it before it starts.
bool WaitPassed(double now_s)
{
    double wait_s;
    if (LoadSwitchWait(&wait_s) != 0)
        return false;
    return now_s - episode.first_s >= wait_s;
}

void CheckWait(double now_s)
{
    if (!episode.open || episode.warned || !WaitPassed(now_s))
        return;
    episode.warned = true;
    counts.not_taken++;
    // A program that did not start is no fault of the switch: the line
    // says so and does not begin as the wiring's does.
    if (episode.not_started > 0)
        OperatorLine(PRIO_WARNING,
                     "the switch-%s program did not start (%d of %d tries) and the attenuator is still %d dB; check the "
                     "program's path and rights",
                     SwitchWord(episode.dir), episode.not_started, episode.starts, episode.att);
    else
        OperatorLine(PRIO_WARNING, OPLINE_ATT_STILL_FMT, episode.att, SwitchWord(episode.dir), episode.starts);
    NotifySwitchNotTaken(StatusOf(episode));
    MetricsSwitchNotTaken();
}

// The attenuation changed: a switch said not to have taken is said to have
// taken after all; one that took in time needs no word.
void EndEpisode(int att)
{
    episode.open = false;
    if (!episode.warned)
        return;
    OperatorLine(PRIO_NOTICE, OPLINE_ATT_NOW_FMT, att,
                 SwitchWord(episode.dir), Ran(episode));
    SWITCH_EPISODE_STATUS s = StatusOf(episode);
    s.att = att;
    NotifySwitchTaken(s);
}

} // namespace

const char* SwitchWord(SWITCH_DIRECTION dir)
{
    return dir == SWITCH_DIR_IN ? "in" : "out";
}

void SwitchWatchReset()
{
    episode = EPISODE();
    counts = SWITCH_COUNTS();
}

void SwitchWatchAttenuationAt(int att, double now_s)
{
    if (!episode.open)
        return;
    if (att != episode.att)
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
        counts.episodes++;
    }
    episode.starts++;
    counts.starts[dir]++;
}

void SwitchWatchProgramNotStarted(SWITCH_DIRECTION dir)
{
    counts.not_started[dir]++;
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
        counts.not_taken++;
    }
    if (episode.not_started > 0)
        OperatorLine(PRIO_WARNING,
                     "run ended with the switch-%s program not started (%d of %d tries) and the attenuator still %d dB",
                     SwitchWord(episode.dir), episode.not_started, episode.starts, episode.att);
    else
        OperatorLine(PRIO_WARNING, OPLINE_ENDED_STILL_FMT, episode.att, SwitchWord(episode.dir), episode.starts);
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

SWITCH_COUNTS SwitchWatchCounts()
{
    SWITCH_COUNTS c = counts;
    c.open = episode.open;
    c.open_not_taken = episode.open && episode.warned;
    c.direction = episode.dir;
    c.episode_att = episode.att;
    c.episode_starts = episode.starts;
    c.episode_not_started = episode.not_started;
    return c;
}
