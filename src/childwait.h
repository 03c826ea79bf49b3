// Waiting for a child process within a time limit on the monotonic clock,
// looking at it after pauses that double up to a bound: a quick child is
// seen to end at once, a slow one costs few looks.
#ifndef CHILDWAIT_H
#define CHILDWAIT_H

#include <csignal>
#include <cstdint>

#include <sys/types.h>

// The pause before the first look at the child, and the bound of the
// doubling pauses after it; each below a second.
struct ChildPolls {
    long first_ms;
    long max_ms;
};

// The wait status of a child that can no longer be waited for: with
// SIGCHLD ignored the system reaps the child itself and keeps no status.
// No status that waitpid gives is negative.
const int CHILD_STATUS_UNKNOWN = -1;

// True once pid has ended, with its wait status in *status, or
// CHILD_STATUS_UNKNOWN when waitpid refuses it; false at deadline_ms
// (MonotonicMs) or, when stop is given, once *stop is nonzero.
bool WaitChild(pid_t pid, int64_t deadline_ms, ChildPolls polls, const volatile sig_atomic_t* stop, int* status);

#endif
