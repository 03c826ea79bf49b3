// The attenuator decision of a level report: whether the window's level is
// a measurement at all, which program it calls for, and the starting of that
// program with the operator's notice.
#ifndef ATTNDECISION_H
#define ATTNDECISION_H

#include "report.h"
#include "runcounts.h"
#include "settings.h"

enum ATTN_ACTION {
    ATTN_KEEP,       // nothing to switch
    ATTN_SWITCH_IN,  // level above the in threshold at attenuation 0
    ATTN_SWITCH_OUT, // level below the out threshold at attenuation 10
    ATTN_REFUSED     // the window holds no level to act on; see the refusal
};

struct ATTN_DECISION {
    ATTN_ACTION action;
    LEVEL_REFUSAL refusal; // REFUSAL_NONE unless action is ATTN_REFUSED
    double threshold;      // the threshold crossed, with ATTN_SWITCH_IN or OUT
};

// The decision for a report of a transmitting radar; the level is compared
// as it always was: strictly above t.in at attenuation 0, strictly below
// t.out at attenuation 10, never at any other attenuation.
ATTN_DECISION DecideAttenuator(const LEVEL_REPORT& r, const LEVEL_THRESHOLDS& t);

// Carries the decision out after the attenuator line. A refusal prints its
// "Attenuator not switched: ..." line on standard output (with the journal's
// warning prefix when standard output is the journal), except for the grant,
// which the parameter print-out has said; every refusal is counted in
// RunCounts.not_switched. A switch writes the operator's
// notice on standard error and in the service manager's status, tells the
// switch watch, then starts the program and waits for it.
// The programs and their time limit are the run's settings s.
void CarryOut(const LEVEL_REPORT& r, const ATTN_DECISION& d, const CLIENT_SETTINGS& s);

#endif
