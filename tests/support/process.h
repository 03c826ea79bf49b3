// Running a program under test: arguments, environment overrides and
// working directory in; exit status and the separately captured standard
// output and standard error out. A run that exceeds its time is killed.
// A Process runs in the background while the test does other things (runs
// a client against a server, say); RunProcess starts one and waits for it.
#ifndef TESTSUPPORT_PROCESS_H
#define TESTSUPPORT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace ts {

struct EnvVar {
    std::string name;
    std::string value;
    bool unset; // remove name from the child's environment
};

inline EnvVar SetEnv(const std::string& name, const std::string& value)
{
    return EnvVar{name, value, false};
}

inline EnvVar UnsetEnv(const std::string& name)
{
    return EnvVar{name, std::string(), true};
}

// The environment that preloads library into a program (LD_PRELOAD). A
// program built with AddressSanitizer then finds its runtime second in the
// list of libraries, which it is told to accept.
std::vector<EnvVar> Preloading(const std::string& library);

struct RunResult {
    bool started = false;
    bool exited = false;   // ended by exit; exit_status is valid
    int exit_status = -1;
    int term_signal = 0;   // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A shell's view of how a run ended: the exit status, 128 + the signal
// that ended it, or -1 when it did not start or was killed for its time.
int ExitCode(const RunResult& r);

// Where a started program's standard output and standard error go: an
// empty path captures the stream into RunResult::out or err; a path names
// a file, created or emptied, relative to the test's working directory.
struct OutputFiles {
    std::string out;
    std::string err;
};

// One program started in the background. Its standard input is /dev/null.
// Captured output is read only while Wait runs, so a program that prints
// much while the test waits for something else should write to files.
// A program still running when the object goes is killed.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts binary with args (argv[0] is binary unless argv0 is given,
    // which may be empty), the current environment changed by env, in cwd
    // (empty: the current one); 0, or -1 when it could not be started.
    int Start(const std::string& binary, const std::vector<std::string>& args,
              const std::vector<EnvVar>& env, const std::string& cwd,
              const OutputFiles& files = OutputFiles(), const char* argv0 = nullptr);
    // Sends sig to the running program; 0, or -1 when none runs.
    int Signal(int sig);
    // Waits up to timeout_ms for the program to end, killing it after
    // that, and returns how it ended. Later calls return the same.
    RunResult Wait(int timeout_ms);

private:
    bool Drain(long deadline_ms);
    int Reap(long deadline_ms, int* status);
    void CloseOutput();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int fds_[2] = {-1, -1}; // read ends of the captured stdout and stderr
    RunResult result_;
};

// Runs binary as Process::Start does, with both streams captured, and
// waits up to timeout_ms for it.
RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd, int timeout_ms,
                     const char* argv0 = nullptr);

// The ids of the test process's children as /proc lists them now, in its
// order.
std::vector<pid_t> ChildPids();

} // namespace ts

#endif
