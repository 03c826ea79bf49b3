// WaitChild on real children of the test: one that ends, a slow one seen
// soon after its end, one that outlives the deadline, a stop request, and a
// child the system reaps itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "childwait.h"
#include "clock.h"

extern char** environ;

namespace {

const ChildPolls POLLS = {1, 10};

// The shell on script; 0 when it could not be started.
pid_t StartShell(const std::string& script)
{
    std::string sh = "sh", c = "-c", text = script;
    char* argv[] = {&sh[0], &c[0], &text[0], nullptr};
    pid_t pid;
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

void Reap(pid_t pid)
{
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

TEST(WaitChild, ChildThatEndsGivesItsStatus)
{
    struct Case {
        const char* script;
        bool exited;
        int code; // exit status, or the signal
    } cases[] = {{"exit 3", true, 3}, {"sleep 0.2; exit 0", true, 0}, {"kill -TERM $$", false, SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        pid_t pid = StartShell(c.script);
        ASSERT_NE(pid, 0);
        int status = 12345;
        ASSERT_TRUE(WaitChild(pid, MonotonicMs() + 10000, POLLS, nullptr, &status));
        ASSERT_EQ(WIFEXITED(status), c.exited) << status;
        EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.code);
    }
}

// Milliseconds of the monotonic clock, or of the calling thread's CPU time.
int64_t ClockMs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A child that runs for a while is seen soon after it ends, not at the end
// of an ever longer pause, and the wait sleeps between its looks instead of
// spinning: the pauses stay at their bound of 10 ms. The child tells the
// moment it ends on the monotonic clock through a pipe.
TEST(WaitChild, SlowChildIsSeenSoonAfterItEnds)
{
    const int64_t SEEN_WITHIN_MS = 300; // the bound plus a loaded machine's delays
    const int64_t CPU_MS = 50;          // a hundred looks a second cost far less
    for (long run_ms : {550L, 1500L}) {
        SCOPED_TRACE(std::to_string(run_ms) + " ms");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            timespec run = {run_ms / 1000, (run_ms % 1000) * 1000000};
            nanosleep(&run, nullptr);
            int64_t ended_ms = ClockMs(CLOCK_MONOTONIC);
            _exit(write(fds[1], &ended_ms, sizeof ended_ms) == (ssize_t)sizeof ended_ms ? 0 : 1);
        }
        close(fds[1]);
        int status = 0;
        int64_t cpu_ms = ClockMs(CLOCK_THREAD_CPUTIME_ID);
        bool ended = WaitChild(pid, MonotonicMs() + 20000, POLLS, nullptr, &status);
        int64_t seen_ms = MonotonicMs();
        cpu_ms = ClockMs(CLOCK_THREAD_CPUTIME_ID) - cpu_ms;
        int64_t ended_ms = 0;
        ssize_t got = read(fds[0], &ended_ms, sizeof ended_ms);
        close(fds[0]);
        ASSERT_TRUE(ended);
        ASSERT_EQ(got, (ssize_t)sizeof ended_ms);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LT(seen_ms - ended_ms, SEEN_WITHIN_MS);
        EXPECT_LT(cpu_ms, CPU_MS) << "the wait spun instead of pausing";
    }
}

// Still running at the deadline: false, not before the deadline, and the
// child is left to the caller.
TEST(WaitChild, ChildStillRunningAtTheDeadline)
{
    pid_t pid = StartShell("exec sleep 30");
    ASSERT_NE(pid, 0);
    int64_t deadline = MonotonicMs() + 150;
    int status = 0;
    EXPECT_FALSE(WaitChild(pid, deadline, POLLS, nullptr, &status));
    EXPECT_GE(MonotonicMs(), deadline);
    EXPECT_EQ(kill(pid, 0), 0) << "the child is gone";
    Reap(pid);
}

// A stop request ends the wait long before its deadline; without one set the
// same wait sees the child end.
TEST(WaitChild, StopRequestEndsTheWait)
{
    pid_t pid = StartShell("exec sleep 30");
    ASSERT_NE(pid, 0);
    volatile sig_atomic_t stop = SIGTERM;
    int64_t deadline = MonotonicMs() + 20000;
    int status = 0;
    EXPECT_FALSE(WaitChild(pid, deadline, POLLS, &stop, &status));
    EXPECT_LT(MonotonicMs(), deadline);
    Reap(pid);

    pid = StartShell("exit 4");
    ASSERT_NE(pid, 0);
    stop = 0;
    ASSERT_TRUE(WaitChild(pid, MonotonicMs() + 10000, POLLS, &stop, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

// With SIGCHLD ignored the system reaps the child and keeps no status: the
// wait ends when the child does, with CHILD_STATUS_UNKNOWN.
TEST(WaitChild, ChildReapedBySystemHasNoStatus)
{
    struct sigaction ign, saved;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ign, &saved), 0);
    pid_t pid = StartShell("sleep 0.1");
    int status = 0;
    bool ended = pid != 0 && WaitChild(pid, MonotonicMs() + 10000, POLLS, nullptr, &status);
    sigaction(SIGCHLD, &saved, nullptr);
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, CHILD_STATUS_UNKNOWN);
}

} // namespace
