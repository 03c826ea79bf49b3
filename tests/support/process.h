// Running a program under test: arguments, environment overrides and
// working directory in; exit status and the separately captured standard
// output and standard error out. A run that exceeds its time is killed.
#ifndef TESTSUPPORT_PROCESS_H
#define TESTSUPPORT_PROCESS_H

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

struct RunResult {
    bool started = false;
    bool exited = false;   // ended by exit; exit_status is valid
    int exit_status = -1;
    int term_signal = 0;   // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs binary with args (argv[0] is binary unless argv0 is given, which
// may be empty), the current environment changed by env, in cwd (empty: the
// current one).
RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd, int timeout_ms,
                     const char* argv0 = nullptr);

} // namespace ts

#endif
