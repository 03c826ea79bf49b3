// End-to-end throughput: frames per second that attnwatch takes from
// radarsim --fast over a local socket, beside a minimal reader of the same
// stream (only the protocol's reads, data discarded) and a bulk drain that
// shows how fast radarsim itself produces; attnwatch's peak resident memory.
//
// Usage: e2e_bench [frames]   (default 200000 frames per run)
// attnwatch and the minimal reader each run as a process of their own.
// Every figure is the median of three runs. It prints and asserts nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "StructMsg.h"
#include "byteorder.h"
#include "sock.h"

extern char** environ;

namespace {

const char* const SOCK_NAME = "bench";
const int RUNS = 3;
// attnwatch's averaging time in seconds: at radarsim's dwell of 1 s a report
// every 60 frames, the order of what a station runs with (a level report a
// minute), rather than one every few frames, which would mostly measure the
// printing of reports.
const char* const AVE_T = "60";
// Run as "e2e_bench --minimal-reader", the program is the minimal reader.
const char* const MINIMAL_READER_ARG = "--minimal-reader";
// This program's own path, for starting the minimal reader.
std::string self_path;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Starts a program with its output thrown away.
pid_t Start(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

struct rusage Finish(pid_t pid)
{
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    int status = 0;
    wait4(pid, &status, 0, &ru);
    return ru;
}

double CpuSeconds(const struct rusage& ru)
{
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

pid_t StartServer(long frames, int htotal, int dual)
{
    unlink(SOCK_NAME);
    std::vector<std::string> args = {RADARSIM_BIN, "--fast", "--once", "--frames",
                                     std::to_string(frames), "--htotal", std::to_string(htotal),
                                     "--level-course", "75"};
    if (dual)
        args.push_back("--dual");
    args.push_back("-1");
    args.push_back(SOCK_NAME);
    pid_t pid = Start(args);
    struct stat st;
    for (int i = 0; i < 500 && stat(SOCK_NAME, &st) != 0; i++)
        usleep(10000);
    return pid;
}

// Connects and registers like attnwatch; the answer and echo are read.
SOCK* Register()
{
    SOCK* s = new SOCK(AF_UNIX, SOCK_STREAM, 0);
    pSock = s;
    REGISTER_DC r;
    memset(&r, 0, sizeof r);
    strcpy(r.Name, "atten");
    strcpy(r.Pass, "atten");
    r.Intensity(1);
    r.Variance(1);
    char answer[8192];
    if (s->connect(SOCK_NAME, -1) != 0 || s->write("CLIENT..", 8, 0, -1) != 8 ||
        r.Send_REGISTER_DC_Struct(-1) != 0 || s->read_msg(answer, 8192, 0, -1) <= 0 ||
        r.Recv_REGISTER_DC_Struct(-1) != 0) {
        delete s;
        pSock = nullptr;
        return nullptr;
    }
    return s;
}

// The reads attnwatch makes, and nothing else: signature, header, body.
// Returns the frames read.
long MinimalReader()
{
    SOCK* s = Register();
    if (s == nullptr)
        return -1;
    static char buf[16384];
    long frames = 0;
    int len = -1;
    INIT_DC ic;
    REGISTER_DC echo;
    HEADER hdr;
    while (s->read(buf, 8, 0, -1) == 8) {
        if (memcmp(buf, "RDATA...", 8) == 0) {
            if (len < 0 || hdr.Recv_HEADER_Struct(-1) != 0 || s->read(buf, len, 0, -1) < 1)
                break;
            frames++;
        } else if (memcmp(buf, "PARAM...", 8) == 0) {
            if (ic.Recv_INIT_DC_Struct(-1) != 0 || echo.Recv_REGISTER_DC_Struct(-1) != 0)
                break;
            int size_mu = echo.Privelege(-1) == 0 ? 2 : 1;
            int ch = (ic.Flags.dw & 1u) ? 2 : 1;
            int blocks = echo.Intensity(-1) + echo.Velocity(-1) + echo.Variance(-1);
            len = blocks * (int)ic.HTotal * size_mu * ch + 68;
        } else {
            break; // "TRMNT..."
        }
    }
    delete s;
    pSock = nullptr;
    return frames;
}

// Takes the stream in large pieces and never sleeps: radarsim's own rate.
// A reader that blocks makes every write of radarsim wake it, which costs
// radarsim more than the write itself; spinning on a non-blocking read keeps
// that cost out of the figure, so it shows what radarsim can produce.
void Drain()
{
    SOCK* s = Register();
    if (s == nullptr)
        return;
    static char buf[1 << 16];
    for (;;) {
        ssize_t n = recv(s->fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
    }
    delete s;
    pSock = nullptr;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RESULT {
    double attnwatch_fps;
    double minimal_fps;
    double drain_fps;
    double server_cpu_fps; // frames per CPU second of radarsim
    long attnwatch_rss_kb;
};

RESULT Measure(long frames, int htotal, int dual)
{
    std::vector<double> aw, mr, dr, cpu;
    long rss = 0;
    for (int run = 0; run < RUNS; run++) {
        pid_t srv = StartServer(frames, htotal, dual);
        double t0 = Now();
        pid_t cli = Start({ATTNWATCH_BIN, "-1", SOCK_NAME, AVE_T});
        struct rusage ru = Finish(cli);
        aw.push_back(frames / (Now() - t0));
        rss = std::max(rss, (long)ru.ru_maxrss);
        Finish(srv);

        // The minimal reader runs as a process of its own, started and
        // timed the same way as attnwatch, so that both pay the same
        // start-up and scheduling.
        srv = StartServer(frames, htotal, dual);
        t0 = Now();
        Finish(Start({self_path, MINIMAL_READER_ARG}));
        mr.push_back(frames / (Now() - t0));
        Finish(srv);

        srv = StartServer(frames, htotal, dual);
        t0 = Now();
        Drain();
        dr.push_back(frames / (Now() - t0));
        cpu.push_back(frames / CpuSeconds(Finish(srv)));
    }
    return RESULT{Median(aw), Median(mr), Median(dr), Median(cpu), rss};
}

void PrintMachine()
{
    char model[256] = "unknown";
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[512];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "model name", 10) == 0) {
            const char* c = strchr(line, ':');
            if (c != nullptr)
                snprintf(model, sizeof model, "%s", c + 2);
            model[strcspn(model, "\n")] = '\0';
            break;
        }
    }
    if (f != nullptr)
        fclose(f);
    printf("machine: %ld CPUs, %s\n", sysconf(_SC_NPROCESSORS_ONLN), model);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], MINIMAL_READER_ARG) == 0)
        return MinimalReader() > 0 ? 0 : 1;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        perror("e2e_bench: own path");
        return 1;
    }
    exe[n] = '\0';
    self_path = exe;
    long frames = argc > 1 ? atol(argv[1]) : 200000;
    if (frames < 1)
        frames = 200000;
    signal(SIGPIPE, SIG_IGN);
    // The attenuator is never switched at a constant 75 dB; should it be,
    // nothing outside the temporary folder is touched.
    setenv("ATTNWATCH_ATTN_ON", "/bin/true", 1);
    setenv("ATTNWATCH_ATTN_OFF", "/bin/true", 1);
    unsetenv("RADARSIM_CONTROL");
    unsetenv("ATTNWATCH_LOG_DIR");

    char dir[] = "/tmp/e2e-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        perror("e2e_bench: temporary folder");
        return 1;
    }
    PrintMachine();
    printf("frames per run: %ld, median of %d runs, attnwatch averaging time %s s at a dwell of 1 s "
           "(a report every %s frames)\n\n",
           frames, RUNS, AVE_T, AVE_T);
    printf("%-20s %14s %14s %7s %14s %16s %12s\n", "frame", "attnwatch f/s", "minimal f/s",
           "ratio", "drain f/s", "radarsim f/CPUs", "attnwatch RSS");
    struct {
        const char* name;
        int htotal;
        int dual;
    } cases[] = {{"HTotal 100 single", 100, 0}, {"HTotal 512 dual", 512, 1}};
    for (const auto& c : cases) {
        RESULT r = Measure(frames, c.htotal, c.dual);
        printf("%-20s %14.0f %14.0f %7.3f %14.0f %16.0f %9ld KB\n", c.name, r.attnwatch_fps,
               r.minimal_fps, r.attnwatch_fps / r.minimal_fps, r.drain_fps, r.server_cpu_fps,
               r.attnwatch_rss_kb);
        fflush(stdout);
    }
    unlink(SOCK_NAME);
    if (chdir("/") == 0)
        rmdir(dir);
    return 0;
}
