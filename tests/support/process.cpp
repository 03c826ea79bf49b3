#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ts {

namespace {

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

} // namespace

RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd, int timeout_ms,
                     const char* argv0)
{
    RunResult res;
    std::vector<std::string> argv_s;
    argv_s.push_back(argv0 != nullptr ? std::string(argv0) : binary);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = ChildEnvironment(env);
    std::vector<char*> argv_p = Pointers(argv_s);
    std::vector<char*> env_p = Pointers(env_s);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return res;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return res;
    }

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the test
        // process may run threads (the fake server).
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(binary.c_str(), argv_p.data(), env_p.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return res;
    }
    res.started = true;

    long deadline = NowMs() + timeout_ms;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&res.out, &res.err};
    int open_fds = 2;
    while (open_fds > 0) {
        long left = deadline - NowMs();
        if (left <= 0) {
            if (!res.timed_out) {
                res.timed_out = true;
                kill(pid, SIGKILL);
                deadline = NowMs() + 2000; // bound the drain after the kill
                continue;
            }
            break;
        }
        int r = poll(fds, 2, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);

    int status = 0;
    bool reaped = false;
    if (!res.timed_out) {
        // Output closed; give the process a bounded time to be reaped.
        long reap_deadline = NowMs() + timeout_ms;
        pid_t w;
        while ((w = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < reap_deadline)
            poll(nullptr, 0, 5);
        reaped = w == pid;
        if (w == 0) {
            res.timed_out = true;
            kill(pid, SIGKILL);
        }
    }
    while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        res.exited = true;
        res.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        res.term_signal = WTERMSIG(status);
    }
    return res;
}

} // namespace ts
