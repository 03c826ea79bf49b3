/*
 * Looks at the child with a non-blocking waitpid before testing deadline and stop, so a child that
 * has already ended is reported as ended even past the deadline.
 */
#include "childwait.h"

#include <cerrno>
#include <ctime>

#include <sys/wait.h>

#include "clock.h"

bool WaitChild(pid_t pid, int64_t deadline_ms, ChildPolls polls, const volatile sig_atomic_t* stop, int* status)
{
    long pause_ms = polls.first_ms;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR) {
            *status = CHILD_STATUS_UNKNOWN;
            return true;
        }
        if (MonotonicMs() >= deadline_ms || (stop != nullptr && *stop != 0))
            return false;
        timespec pause = {0, pause_ms * 1000000};
        nanosleep(&pause, nullptr);
        // With first_ms 10 and max_ms 50 the pauses run 10, 20, 40, 50, 50.
        pause_ms = pause_ms * 2 < polls.max_ms ? pause_ms * 2 : polls.max_ms;
    }
}
