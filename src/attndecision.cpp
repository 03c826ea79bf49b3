// The attenuator decision of a level report (see attndecision.h).
#include "attndecision.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "attnoutput.h"
#include "attnprogram.h"
#include "attnwatch.h"
#include "decibels.h"
#include "journal.h"
#include "metrics.h"
#include "notify.h"
#include "switchwatch.h"

namespace {

const int ATT_OUT = 0;            // dB: the attenuator out, the switch-in program may run
const int ATT_IN = ATTN_STEP_DB; // dB: the attenuator in, the switch-out program may run

// Why the report's level is no measurement, REFUSAL_NONE when it is one.
// A window without the intensity or the variance holds no level. A noise
// power that is not finite (a NaN or an infinity in a frame, or sums that
// overflowed) gives none either, though dB of a NaN is -250 and looks
// finite. A noise power at or below dB's lower bound gives dB's floor of
// -250, no power that was measured. Without a searched height above the
// start of the search, the echo quality is the start value -1000.
LEVEL_REFUSAL Refusal(const LEVEL_REPORT& r)
{
    if (!r.level_moments)
        return REFUSAL_NO_MOMENTS;
    if (!std::isfinite(r.NPw1) || !std::isfinite(r.level))
        return REFUSAL_NOT_FINITE;
    if (AtDbFloor(r.NPw1))
        return REFUSAL_NOISE_FLOOR;
    if (!r.searched)
        return REFUSAL_NO_HEIGHT;
    if (r.ch[0].maxH < 0)
        return REFUSAL_NO_HEIGHT_ABOVE;
    return REFUSAL_NONE;
}

const char* RefusalText(LEVEL_REFUSAL cause)
{
    switch (cause) {
    case REFUSAL_NOT_FINITE:
        return "Attenuator not switched: noise power or level not finite\n";
    case REFUSAL_NOISE_FLOOR:
        return "Attenuator not switched: noise power at or below the floor of dB\n";
    case REFUSAL_NO_HEIGHT:
        return "Attenuator not switched: no height searched\n";
    case REFUSAL_NO_HEIGHT_ABOVE:
        return "Attenuator not switched: no height above the search's start of -1000 dB\n";
    default:
        return nullptr;
    }
}

// On standard output among the report's lines; a warning in the journal.
void SayNotSwitched(LEVEL_REFUSAL cause)
{
    const char* text = RefusalText(cause);
    if (text == nullptr)
        return;
    std::cout.flush();
    WriteWithPriority(stdout, PRIO_WARNING, text);
}

void StartSwitch(const LEVEL_REPORT& r, const ATTN_DECISION& d, const CLIENT_SETTINGS& s)
{
    bool in = d.action == ATTN_SWITCH_IN;
    SWITCH_DIRECTION dir = in ? SWITCH_DIR_IN : SWITCH_DIR_OUT;
    const char* path = in ? s.attn_on : s.attn_off;
    const char* relation = in ? "above" : "below";
    SwitchWatchProgramStarting(dir, r.att_val);
    MetricsSwitchProgramStarting();
    char text[OPERATOR_TEXT_MAX];
    snprintf(text, sizeof text, OPLINE_SWITCH_START_FMT,
             SwitchWord(dir), path, (double)r.level, relation, d.threshold, r.att_val);
    OperatorLine(PRIO_NOTICE, "%s", text);
    NotifyOperatorText(text);
    if (StartAttnProgram(path, s.attn_timeout_s) != 0) {
        SwitchWatchProgramNotStarted(dir);
        MetricsSwitchProgramNotStarted();
    }
}

} // namespace

ATTN_DECISION DecideAttenuator(const LEVEL_REPORT& r, const LEVEL_THRESHOLDS& t)
{
    LEVEL_REFUSAL refusal = Refusal(r);
    if (refusal != REFUSAL_NONE)
        return ATTN_DECISION{ATTN_REFUSED, refusal, 0.0};
    if (r.att_val == ATT_OUT && r.level > t.in)
        return ATTN_DECISION{ATTN_SWITCH_IN, REFUSAL_NONE, t.in};
    if (r.att_val == ATT_IN && r.level < t.out)
        return ATTN_DECISION{ATTN_SWITCH_OUT, REFUSAL_NONE, t.out};
    return ATTN_DECISION{ATTN_KEEP, REFUSAL_NONE, 0.0};
}

void CarryOut(const LEVEL_REPORT& r, const ATTN_DECISION& d, const CLIENT_SETTINGS& s)
{
    if (d.action == ATTN_REFUSED) {
        RunCounts.not_switched[d.refusal]++;
        SayNotSwitched(d.refusal);
    } else if (d.action != ATTN_KEEP && !StopRequested()) {
        // After a stop request the run is ending: a switch started now
        // would be cut by the service manager's kill halfway.
        StartSwitch(r, d, s);
    }
}
