/*
 * Starts programs under test by fork and exec, collects their output through pipes and records how
 * they ended. Start opens the streams and forks; Wait drains the pipes, reaps the child and kills
 * it when time runs out, with one absolute deadline on the monotonic clock shared by both steps.
 * The process id and the reaped flag decide what later calls may do: once the child is reaped, its
 * id is neither signalled nor waited for again.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

extern char** environ;

namespace ts {

namespace {

// Inherited entries whose name occurs in env are dropped before the set ones are appended: A=1
// with A set to 2 gives just A=2. A name set twice in env is appended twice.
std::vector<std::string> ChildEnvironment(const std::vector<EnvVar>& env)
{
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const EnvVar& v : env)
            if (v.name == name)
                overridden = true;
        if (!overridden)
            out.push_back(entry);
    }
    for (const EnvVar& v : env)
        if (!v.unset)
            out.push_back(v.name + "=" + v.value);
    return out;
}

// The pointers lead into strings itself, so that vector must outlive the result and stay unchanged
// until execve has used them.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

long NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The child's end of one output stream: the named file, or a new pipe
// whose read end goes to *read_fd; -1 when it cannot be opened.
int OpenOutput(const std::string& path, int* read_fd)
{
    if (!path.empty())
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    *read_fd = p[0];
    return p[1];
}

} // namespace

std::vector<EnvVar> Preloading(const std::string& library)
{
    const char* asan = getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    return {SetEnv("LD_PRELOAD", library), SetEnv("ASAN_OPTIONS", options + "verify_asan_link_order=0")};
}

int ExitCode(const RunResult& r)
{
    // The time limit is tested before the signal, because a run killed by Wait normally carries
    // SIGKILL too, which would otherwise read as 128 + 9 = 137.
    if (!r.started || r.timed_out)
        return -1;
    if (r.exited)
        return r.exit_status;
    return r.term_signal != 0 ? 128 + r.term_signal : -1;
}

Process::~Process()
{
    if (pid_ >= 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    CloseOutput();
}

int Process::Start(const std::string& binary, const std::vector<std::string>& args,
                   const std::vector<EnvVar>& env, const std::string& cwd, const OutputFiles& files,
                   const char* argv0)
{
    if (pid_ >= 0)
        return -1; // one program per object
    // Strings and pointer arrays are finished before the fork, since allocating memory in the
    // child could hang on a lock that another thread held.
    std::vector<std::string> argv_s;
    argv_s.push_back(argv0 != nullptr ? std::string(argv0) : binary);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = ChildEnvironment(env);
    std::vector<char*> argv_p = Pointers(argv_s);
    std::vector<char*> env_p = Pointers(env_s);

    // The child's standard input, output and error, opened here so that
    // the child only has to put them in place.
    int child_fds[3] = {open("/dev/null", O_RDONLY | O_CLOEXEC), OpenOutput(files.out, &fds_[0]),
                        OpenOutput(files.err, &fds_[1])};
    bool opened = child_fds[0] >= 0 && child_fds[1] >= 0 && child_fds[2] >= 0;
    pid_t pid = opened ? fork() : -1;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the test
        // process may run threads (the fake server).
        for (int i = 0; i < 3; i++)
            dup2(child_fds[i], i);
        // The change of directory comes before execve, so a relative binary path is looked up from
        // cwd. A failure of either shows as exit status 127 from Wait, not as -1 from Start.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(binary.c_str(), argv_p.data(), env_p.data());
        _exit(127);
    }
    // The parent has to give up its copies of the write ends; while it held them, the pipes would
    // never report end of file and Drain would run into its deadline.
    for (int fd : child_fds)
        if (fd >= 0)
            close(fd);
    if (pid < 0) {
        CloseOutput();
        return -1;
    }
    pid_ = pid;
    result_.started = true;
    return 0;
}

int Process::Signal(int sig)
{
    if (pid_ < 0 || reaped_)
        return -1;
    return kill(pid_, sig) == 0 ? 0 : -1;
}

RunResult Process::Wait(int timeout_ms)
{
    if (pid_ < 0 || reaped_)
        return result_;
    long deadline = NowMs() + timeout_ms;
    int status = 0;
    // Draining comes first because a child blocked on a full pipe could never exit. A pipe ends
    // only when all holders of its write end are gone, so a descendant that keeps one open uses up
    // the time as well.
    int state = Drain(deadline) ? Reap(deadline, &status) : 0;
    if (state == 0) {
        result_.timed_out = true;
        kill(pid_, SIGKILL);
        Drain(NowMs() + 2000); // bound the drain after the kill
        pid_t w;
        while ((w = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        state = w == pid_ ? 1 : -1;
    }
    CloseOutput();
    reaped_ = true;
    if (state == 1 && WIFEXITED(status)) {
        result_.exited = true;
        result_.exit_status = WEXITSTATUS(status);
    } else if (state == 1 && WIFSIGNALED(status)) {
        result_.term_signal = WTERMSIG(status);
    }
    return result_;
}

// Reads the captured streams until both are closed; false when the
// deadline comes first.
bool Process::Drain(long deadline_ms)
{
    std::string* sinks[2] = {&result_.out, &result_.err};
    while (fds_[0] >= 0 || fds_[1] >= 0) {
        long left = deadline_ms - NowMs();
        if (left <= 0)
            return false;
        // poll passes over the entry of a stream that is already closed (-1).
        pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        int r = poll(p, 2, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            CloseOutput();
            break;
        }
        for (int i = 0; i < 2; i++) {
            // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report
            // POLLHUP alone, and the read then returns 0 and the stream is closed.
            if (fds_[i] < 0 || p[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds_[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds_[i]);
                fds_[i] = -1;
            }
        }
    }
    return true;
}

// Polls for the program's end until the deadline: 1 reaped (*status
// tells how it ended), 0 still running, -1 it cannot be waited for.
int Process::Reap(long deadline_ms, int* status)
{
    for (;;) {
        pid_t w = waitpid(pid_, status, WNOHANG);
        if (w == pid_)
            return 1;
        if (w < 0 && errno != EINTR)
            return -1;
        // Tested after waitpid, so a child that has already ended is reaped even when the deadline
        // has passed.
        if (NowMs() >= deadline_ms)
            return 0;
        poll(nullptr, 0, 5);
    }
}

void Process::CloseOutput()
{
    for (int& fd : fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd, int timeout_ms,
                     const char* argv0)
{
    Process p;
    if (p.Start(binary, args, env, cwd, OutputFiles(), argv0) != 0)
        return RunResult();
    return p.Wait(timeout_ms);
}

std::vector<pid_t> ChildPids()
{
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return pids;
    while (dirent* e = readdir(d)) {
        std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
        // The program name stands in parentheses and may contain some itself, hence the search for
        // the last one. In "12 (a) b) S 7" the offset 4 skips ") S " and lands on 7.
        size_t close_at = stat.rfind(')');
        if (close_at == std::string::npos)
            continue;
        // After ")": state, then the parent's id.
        long ppid = strtol(stat.c_str() + close_at + 4, nullptr, 10);
        if (ppid == (long)getpid())
            pids.push_back((pid_t)atol(e->d_name));
    }
    closedir(d);
    return pids;
}

} // namespace ts
