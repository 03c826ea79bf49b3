// The run's counters (see runcounts.h).
#include "runcounts.h"

RUN_COUNTS RunCounts;

void ResetRunCounts()
{
    RunCounts = RUN_COUNTS();
}
