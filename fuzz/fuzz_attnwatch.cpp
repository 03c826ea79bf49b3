// Runs the whole gain-control client in-process on the fuzzer's bytes: a
// thread plays the radar data server on a local socket, takes the client's
// registration, sends the input as everything the server says from the
// answer text on, and closes. The real client code does the dialogue, the
// initialisations and the frame processing.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "attnwatch.h"
#include "protocol.h"

namespace {

// Relative to the temporary folder that the client runs in: the client's
// path-name address holds at most 13 characters, too few for an absolute
// temporary path. The harness goes into that folder only for the client's
// run, so that libFuzzer's own relative paths (corpus, dictionary,
// artifacts) keep meaning the folder it was started in; a finding inside
// the client is written relative to the temporary folder unless
// -artifact_prefix names an absolute folder, as scripts/fuzz.sh does.
const char SOCKET_NAME[] = "fz.sock";

// What the client sends first: "CLIENT.." and its REGISTER_DC.
const size_t REGISTRATION = 8 + REGISTER_DC_SIZE;

// No wait of the server thread lasts longer than this; a client that sends
// nothing for so long is stuck, and libFuzzer's own timeout reports it.
const int WAIT_MS = 5000;

int listener = -1;
int startdir = -1; // the folder libFuzzer was started in
char workdir[] = "/tmp/attnfuzzXXXXXX";

void Cleanup()
{
    if (listener >= 0)
        close(listener);
    std::string path = std::string(workdir) + "/" + SOCKET_NAME;
    unlink(path.c_str());
    rmdir(workdir);
}

bool Readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, WAIT_MS) == 1;
}

// Takes the client's registration so that the client's sends never block,
// and checks nothing of it: the harness is about what the client reads.
void TakeRegistration(int fd)
{
    char reg[REGISTRATION];
    size_t got = 0;
    while (got < REGISTRATION && Readable(fd)) {
        ssize_t r = recv(fd, reg + got, REGISTRATION - got, 0);
        if (r <= 0)
            return;
        got += (size_t)r;
    }
}

void Serve(const uint8_t* data, size_t size)
{
    if (!Readable(listener))
        return;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    TakeRegistration(fd);
    // A client that stops reading and closes makes the send fail (no
    // SIGPIPE: MSG_NOSIGNAL); that is one of the endings under test.
    while (size > 0) {
        ssize_t w = send(fd, data, size, MSG_NOSIGNAL);
        if (w <= 0)
            break;
        data += w;
        size -= (size_t)w;
    }
    close(fd);
}

int Listen()
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, SOCKET_NAME, sizeof SOCKET_NAME);
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startdir = open(".", O_RDONLY | O_DIRECTORY);
    if (startdir < 0 || mkdtemp(workdir) == nullptr || chdir(workdir) != 0) {
        perror("fuzz_attnwatch: temporary folder");
        exit(1);
    }
    listener = Listen();
    if (listener < 0 || fchdir(startdir) != 0) {
        perror("fuzz_attnwatch: listening socket");
        exit(1);
    }
    atexit(Cleanup);
    // The attenuator programs must do nothing here; the log directory, should
    // anything open a log, is the temporary folder.
    setenv("ATTNWATCH_ATTN_ON", "/bin/true", 1);
    setenv("ATTNWATCH_ATTN_OFF", "/bin/true", 1);
    setenv("ATTNWATCH_LOG_DIR", workdir, 1);
    signal(SIGPIPE, SIG_IGN);
    // The client's reports are of no use here and slow a run down; libFuzzer
    // and the sanitizers report on standard error (use -close_fd_mask=2 to
    // hide the client's echo of the answer there too).
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Averaging time 10 s: frames with close time stamps are averaged, later
    // ones close a window and make a report.
    char prog[] = "./attnwatch", port[] = "-1", host[] = "fz.sock", aveT[] = "10";
    char* argv[] = {prog, port, host, aveT, nullptr};
    if (chdir(workdir) != 0)
        abort();
    std::thread server(Serve, data, size);
    int status = AttnwatchMain(4, argv);
    server.join();
    if (fchdir(startdir) != 0)
        abort();
    if (status != 0) {
        fprintf(stderr, "AttnwatchMain returned %d, not 0\n", status);
        abort();
    }
    return 0;
}
