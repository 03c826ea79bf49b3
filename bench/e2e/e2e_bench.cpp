// End-to-end throughput, side by side in one run: frames per second that
// attnwatch takes from radarsim --fast over a local socket, beside a bare
// reader of the same stream (only the protocol's reads: 8, 4, 8 and the
// body, each a receive loop of its own, data discarded) and the socket's raw
// drain (64 KiB receives, nothing parsed), which is the limit of what the
// stream can carry. Also attnwatch's peak resident memory and its
// allocations per frame, counted by the malloc counting shim.
//
// Usage: e2e_bench [frames [rounds]]   (default 200000 frames, 5 rounds)
// Each round runs the three readers one after the other, every one a
// process of its own against a fresh radarsim, started and timed the same
// way; the figures are the best of the rounds and, for the ratios, also
// the median of the rounds' own ratios. Frames per CPU second of each
// reader (user and system time) are shown too: on a loaded machine they
// move less than the rates by the clock. It prints and asserts nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include "protocol.h"
#include "sock.h"

extern char** environ;

namespace {

const char* const SOCK_NAME = "bench";
const char* const ALLOC_FILE = "allocs";
// attnwatch's averaging time in seconds: at radarsim's dwell of 1 s a report
// every 60 frames, the order of what a station runs with (a level report a
// minute), rather than one every few frames, which would mostly measure the
// printing of reports.
const char* const AVE_T = "60";
// Run as "e2e_bench --bare-reader" or "--drain", the program is that reader.
const char* const BARE_READER_ARG = "--bare-reader";
const char* const DRAIN_ARG = "--drain";
const size_t DRAIN_RECEIVE = 65536;
// This program's own path, for starting the readers.
std::string self_path;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Starts a program with its output thrown away and env added to ours.
pid_t Start(std::vector<std::string> args, std::vector<std::string> env = {})
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; e++)
        envp.push_back(*e);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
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

// ---- the bare reader and the drain: raw receive loops, no SOCK ----------------

// Receives exactly n bytes; false when the stream ends or fails first.
bool RecvAll(int fd, BYTE* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

// A record as the record operations receive it: the size, then the rest
// up to the record's own size.
bool RecvRecord(int fd, BYTE* img, size_t own)
{
    if (!RecvAll(fd, img, RECORD_SIZE_WIDTH))
        return false;
    size_t n = std::min((size_t)get_be32(img + RECORD_SIZE_OFFSET), own);
    return n > RECORD_SIZE_WIDTH && RecvAll(fd, img + RECORD_SIZE_WIDTH, n - RECORD_SIZE_WIDTH);
}

// Connects and registers as attnwatch does, on a raw descriptor; the
// answer and the echo are read. Returns the descriptor, or -1.
int Register()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SOCK_NAME);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    // The record's send operation writes through a SOCK to the descriptor
    // given; nothing is read through it.
    SOCK writer(AF_UNIX, SOCK_STREAM, 0);
    pSock = &writer;
    REGISTER_DC r;
    memset(static_cast<void*>(&r), 0, sizeof r);
    strcpy(r.Name, "atten");
    strcpy(r.Pass, "atten");
    r.Intensity(1);
    r.Variance(1);
    int sent = writer.write(SIG_CLIENT, SIG_LEN, 0, fd) == SIG_LEN ? r.Send_REGISTER_DC_Struct(fd) : -1;
    pSock = nullptr;
    BYTE c = 1;
    while (sent == 0 && c != 0)
        if (!RecvAll(fd, &c, 1))
            sent = -1;
    BYTE echo[REGISTER_DC_SIZE];
    if (sent != 0 || !RecvRecord(fd, echo, REGISTER_DC_SIZE)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The frame body's length from a parameter block and its echo.
long BodyLength(const BYTE* init, const BYTE* echo_img)
{
    REGISTER_DC echo;
    Get_REGISTER_DC(&echo, echo_img);
    int moments = echo.Intensity(-1) + echo.Velocity(-1) + echo.Variance(-1);
    FRAME_BODY b = FrameBody(get_be32(init + INIT_DC_HTOTAL), get_be32(init + INIT_DC_SIZEFFT),
                             (get_be32(init + INIT_DC_FLAGS) & INIT_DC_FLAG_DUAL) != 0,
                             echo.Privelege(-1) != 0, moments, echo.Spectrum(-1));
    return (long)b.length;
}

// The reads attnwatch makes, and nothing else: signature, header, body.
// Returns the frames read, or -1.
long BareReader()
{
    int fd = Register();
    if (fd < 0)
        return -1;
    static BYTE buf[16384];
    BYTE init[INIT_DC_SIZE] = {};
    BYTE echo[REGISTER_DC_SIZE] = {};
    BYTE hdr[HEADER_SIZE];
    long frames = 0;
    long len = -1;
    while (RecvAll(fd, buf, SIG_LEN)) {
        if (memcmp(buf, SIG_RDATA, SIG_LEN) == 0) {
            if (len < 0 || len > (long)sizeof buf || !RecvRecord(fd, hdr, HEADER_SIZE) ||
                !RecvAll(fd, buf, (size_t)len))
                break;
            frames++;
        } else if (memcmp(buf, SIG_PARAM, SIG_LEN) == 0) {
            if (!RecvRecord(fd, init, INIT_DC_SIZE) || !RecvRecord(fd, echo, REGISTER_DC_SIZE))
                break;
            len = BodyLength(init, echo);
        } else {
            break; // "TRMNT..."
        }
    }
    close(fd);
    return frames;
}

// Takes the stream in receives of 64 KiB until it ends: what the socket
// carries when nobody looks at the bytes.
int Drain()
{
    int fd = Register();
    if (fd < 0)
        return 1;
    static BYTE buf[DRAIN_RECEIVE];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
    return 0;
}

// ---- measuring --------------------------------------------------------------

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Best(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

struct RUN {
    double fps;
    double cpu_fps;        // frames per CPU second of the reader
    double server_cpu_fps; // frames per CPU second of radarsim
    long rss_kb;
};

// One reader against a fresh radarsim, timed from its start to its end.
RUN TimeReader(const std::vector<std::string>& reader, long frames, int htotal, int dual)
{
    pid_t srv = StartServer(frames, htotal, dual);
    double t0 = Now();
    struct rusage ru = Finish(Start(reader));
    double secs = Now() - t0;
    struct rusage sru = Finish(srv);
    return RUN{frames / secs, frames / CpuSeconds(ru), frames / CpuSeconds(sru), (long)ru.ru_maxrss};
}

// attnwatch's allocation calls in a whole run of frames, from the shim's
// line for its pid; -1 when there is none.
long AllocCalls(long frames, int htotal, int dual)
{
    unlink(ALLOC_FILE);
    pid_t srv = StartServer(frames, htotal, dual);
    pid_t cli = Start({ATTNWATCH_BIN, "-1", SOCK_NAME, AVE_T},
                      {std::string("LD_PRELOAD=") + ALLOC_SHIM, std::string("ALLOC_COUNT_FILE=") + ALLOC_FILE});
    Finish(cli);
    Finish(srv);
    FILE* f = fopen(ALLOC_FILE, "r");
    long pid = 0, count = -1;
    unsigned long n = 0;
    while (f != nullptr && fscanf(f, "%ld %lu", &pid, &n) == 2)
        if (pid == (long)cli)
            count = (long)n;
    if (f != nullptr)
        fclose(f);
    return count;
}

struct CASE {
    const char* name;
    int htotal;
    int dual;
};

void Measure(const CASE& c, long frames, int rounds)
{
    std::vector<double> aw, bare, drain, cpu, ratio_bare, ratio_drain, aw_cpu, bare_cpu;
    long rss = 0;
    const std::vector<std::string> attnwatch = {ATTNWATCH_BIN, "-1", SOCK_NAME, AVE_T};
    for (int round = 0; round < rounds; round++) {
        RUN a = TimeReader(attnwatch, frames, c.htotal, c.dual);
        RUN b = TimeReader({self_path, BARE_READER_ARG}, frames, c.htotal, c.dual);
        RUN d = TimeReader({self_path, DRAIN_ARG}, frames, c.htotal, c.dual);
        aw.push_back(a.fps);
        bare.push_back(b.fps);
        drain.push_back(d.fps);
        cpu.push_back(d.server_cpu_fps);
        aw_cpu.push_back(a.cpu_fps);
        bare_cpu.push_back(b.cpu_fps);
        ratio_bare.push_back(a.fps / b.fps);
        ratio_drain.push_back(a.fps / d.fps);
        rss = std::max(rss, a.rss_kb);
    }
    long a1 = AllocCalls(frames / 2, c.htotal, c.dual);
    long a2 = AllocCalls(frames, c.htotal, c.dual);
    double per_frame = a1 >= 0 && a2 >= 0 ? (double)(a2 - a1) / (double)(frames - frames / 2) : -1;
    printf("%-18s %12.0f %12.0f %12.0f %8.2f (%4.2f) %8.2f (%4.2f) %12.0f %12.0f %6.2f %12.0f %7ld KB %7ld/%-7ld %8.4f\n",
           c.name, Best(aw), Best(bare), Best(drain), Best(aw) / Best(bare), Median(ratio_bare),
           Best(aw) / Best(drain), Median(ratio_drain), Best(aw_cpu), Best(bare_cpu),
           Best(aw_cpu) / Best(bare_cpu), Best(cpu), rss, a1, a2, per_frame);
    fflush(stdout);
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
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("machine: %ld CPUs, %s, load average %.1f\n", sysconf(_SC_NPROCESSORS_ONLN), model, load[0]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], BARE_READER_ARG) == 0)
        return BareReader() > 0 ? 0 : 1;
    if (argc > 1 && strcmp(argv[1], DRAIN_ARG) == 0)
        return Drain();
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        perror("e2e_bench: own path");
        return 1;
    }
    exe[n] = '\0';
    self_path = exe;
    long frames = argc > 1 ? atol(argv[1]) : 200000;
    if (frames < 2)
        frames = 200000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (rounds < 1)
        rounds = 5;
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
    printf("frames per run: %ld, best of %d rounds (in brackets: the median of the rounds' own ratios); "
           "attnwatch averaging time %s s at a dwell of 1 s (a report every %s frames)\n\n",
           frames, rounds, AVE_T, AVE_T);
    printf("%-18s %12s %12s %12s %15s %15s %12s %12s %6s %12s %10s %15s %8s\n", "frame", "attnwatch/s",
           "bare/s", "drain/s", "vs bare", "vs drain", "attnw./CPUs", "bare/CPUs", "ratio",
           "radarsim/CPUs", "peak RSS", "allocs half/all", "per frame");
    const CASE cases[] = {{"HTotal 100 single", 100, 0}, {"HTotal 512 dual", 512, 1}};
    for (const CASE& c : cases)
        Measure(c, frames, rounds);
    unlink(SOCK_NAME);
    unlink(ALLOC_FILE);
    if (chdir("/") == 0)
        rmdir(dir);
    return 0;
}
