// Starting an attenuator program: by its path alone, as the command
// interpreter would run it, in a process group of its own, with a time
// limit, without the client's registration password, and with a record of
// a failure.
#include "attnprogram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "Service.h"
#include "childwait.h"
#include "clock.h"
#include "journal.h"

extern char** environ;

namespace {

// A file that the system cannot execute (a script without a "#!" line) is
// run by the command interpreter, as the shell and execvp do, with the path
// as its one argument: the setting stays one path, never a command line.
const char SHELL[] = "/bin/sh";
const char SHELL_NAME[] = "sh";

const char SECRET_VAR[] = "ATTNWATCH_PASS=";

// After SIGTERM to its group, the time the program has to end before the
// group gets SIGKILL.
const long GRACE_MS = 2000;
// The wait looks at the program after 1 ms, then at doubling pauses of at
// most 10 ms: a quick program is seen to end at once, a slow one costs
// about a hundred looks a second.
const ChildPolls POLLS = {1, 10};

// The client's environment without the registration password: the program
// has no use for it.
std::vector<char*> ProgramEnvironment()
{
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
        if (strncmp(*e, SECRET_VAR, sizeof SECRET_VAR - 1) != 0)
            env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

// In a process group of its own, so that the program and whatever it starts
// can be ended together. Signals the client catches return to their default
// in the new program; the client blocks none.
int Spawn(pid_t* pid, const char* file, char* const argv[], char* const envp[])
{
    posix_spawnattr_t attr;
    int err = posix_spawnattr_init(&attr);
    if (err != 0)
        return err;
    err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (err == 0)
        err = posix_spawnattr_setpgroup(&attr, 0);
    if (err == 0)
        err = posix_spawn(pid, file, nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return err;
}

int StartProgram(const char* path, pid_t* pid)
{
    std::vector<char*> env = ProgramEnvironment();
    // posix_spawn does not change argv; the casts only meet its signature.
    char* argv[2] = {const_cast<char*>(path), nullptr};
    int err = Spawn(pid, path, argv, env.data());
    if (err != ENOEXEC)
        return err;
    char* shell_argv[3] = {const_cast<char*>(SHELL_NAME), const_cast<char*>(path), nullptr};
    return Spawn(pid, SHELL, shell_argv, env.data());
}

// Ends the program's group: SIGTERM, then SIGKILL once the grace time is
// over or the program itself has gone, so that nothing it started stays.
void EndGroup(pid_t pid)
{
    int status;
    kill(-pid, SIGTERM);
    bool ended = WaitChild(pid, MonotonicMs() + GRACE_MS, POLLS, nullptr, &status);
    kill(-pid, SIGKILL);
    if (!ended)
        WaitChild(pid, MonotonicMs() + GRACE_MS, POLLS, nullptr, &status);
}

// A program that failed: one error entry and the operator's line, each
// with the path and the exit status or the signal. An exit status of 0, and
// one the system kept none of, say nothing.
void ReportProgramEnd(const char* path, int status)
{
    char what[128];
    if (status == CHILD_STATUS_UNKNOWN || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return;
    if (WIFEXITED(status))
        snprintf(what, sizeof what, "exited with status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(what, sizeof what, "ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        return;
    char message[160];
    snprintf(message, sizeof message, "Attenuator program %s", what);
    ErrMsg(message, path, -1);
    OperatorLine(PRIO_ERR, "attenuator program %s %s", path, what);
}

} // namespace

void KeepPasswordFromPrograms()
{
    // A process that is not dumpable has its /proc files (environ, mem)
    // owned by root, out of reach of a program under the same account. The
    // programs themselves are dumpable again after their exec.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // /proc/<pid>/environ shows the environment block as it was at exec,
    // whatever the environment array now holds: the value is overwritten
    // in place. The variable then reads as empty.
    const size_t name_len = sizeof SECRET_VAR - 1;
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
        if (strncmp(*e, SECRET_VAR, name_len) == 0) {
            char* value = *e + name_len;
            memset(value, 0, strlen(value));
        }
    }
}

int StartAttnProgram(const char* path, double limit_s)
{
    // The program may look at the same standard output: ours goes first.
    std::cout.flush();
    fflush(stdout);
    pid_t pid;
    int err = StartProgram(path, &pid);
    if (err != 0) {
        ErrMsg("Can not start attenuator program", path, err);
        OperatorLine(PRIO_ERR, "attenuator program %s did not start: %s", path, strerror(err));
        return -1;
    }
    // A stop request (SIGTERM) while the program runs lets it finish within
    // its limit: an attenuator left halfway is worse than a later end.
    int status;
    if (WaitChild(pid, MonotonicMs() + (int64_t)(limit_s * 1000.0), POLLS, nullptr, &status)) {
        ReportProgramEnd(path, status);
        return 0;
    }
    EndGroup(pid);
    ErrMsg("Attenuator program stopped at its time limit", path, -1);
    OperatorLine(PRIO_ERR, "attenuator program %s stopped at its time limit of %g s", path, limit_s);
    return 0;
}
