// The write-everything helpers and the replacement of a file whole, on
// real descriptors: pipes a signal interrupts, a full pipe that does not
// wait, a socket whose peer reads slowly or not at all, a file size limit
// that cuts a write short, and renames that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "clock.h"
#include "fileio.h"
#include "files.h"

namespace {

const int SMALL_PIPE = 4096; // the least a pipe may hold: one page

std::atomic<int> g_signals{0};

void CountSignal(int)
{
    g_signals++;
}

// SIGUSR1 counted, without SA_RESTART: a blocked write it interrupts
// returns EINTR, or the count written so far.
struct SignalCounter {
    struct sigaction old;
    SignalCounter()
    {
        struct sigaction sa = {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old);
        g_signals = 0;
    }
    ~SignalCounter() { sigaction(SIGUSR1, &old, nullptr); }
};

// A pipe of one page; its writing end full when filled is true. The bytes
// used to fill it are 'f'.
bool SmallPipe(int fds[2], bool filled)
{
    if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETPIPE_SZ, SMALL_PIPE) < 0)
        return false;
    if (!filled)
        return true;
    int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    std::string fill(SMALL_PIPE, 'f');
    while (write(fds[1], fill.data(), fill.size()) > 0) {
    }
    fcntl(fds[1], F_SETFL, flags);
    return errno == EAGAIN;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Reads fd until its end, in reads of at most 1000 bytes; after each one
// the thread signal_each, when given, is sent SIGUSR1.
std::string ReadToEnd(int fd, const pthread_t* signal_each = nullptr)
{
    std::string got;
    char buf[1000];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return got;
        got.append(buf, (size_t)n);
        if (signal_each != nullptr)
            pthread_kill(*signal_each, SIGUSR1);
    }
}

// While the writer is blocked on the full pipe it is sent SIGUSR1 until
// three have arrived; then the pipe is read in small pieces, a signal after each
// read, so that writes return part of their bytes. All that was written
// must arrive, in order, after the bytes that filled the pipe.
std::string ReadWhileSignalling(int rd, pthread_t writer)
{
    while (g_signals < 3) {
        pthread_kill(writer, SIGUSR1);
        usleep(5000);
    }
    return ReadToEnd(rd, &writer);
}

TEST(WriteFully, SignalsAndShortWritesStillDeliverEveryByteInOrder)
{
    SignalCounter counter;
    int fds[2];
    ASSERT_TRUE(SmallPipe(fds, true));
    const std::string payload = Pattern(200000);
    std::string got;
    std::thread reader([&, writer = pthread_self()] { got = ReadWhileSignalling(fds[0], writer); });
    int rc = WriteFully(fds[1], payload.data(), payload.size());
    int err = errno;
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(rc, 0) << strerror(err);
    EXPECT_GE(g_signals.load(), 3);
    ASSERT_EQ(got.size(), SMALL_PIPE + payload.size());
    EXPECT_EQ(got.substr(0, SMALL_PIPE), std::string(SMALL_PIPE, 'f'));
    EXPECT_TRUE(got.substr(SMALL_PIPE) == payload);
}

TEST(WriteFullyV, BuffersCutAnywhereByShortWritesArriveWhole)
{
    SignalCounter counter;
    int fds[2];
    ASSERT_TRUE(SmallPipe(fds, true));
    const std::string a = Pattern(3001), b(0, 'x'), c = Pattern(70000).substr(5), d = "last";
    struct iovec iov[4] = {
        {(void*)a.data(), a.size()}, {(void*)b.data(), 0}, {(void*)c.data(), c.size()}, {(void*)d.data(), d.size()}};
    std::string got;
    std::thread reader([&, writer = pthread_self()] { got = ReadWhileSignalling(fds[0], writer); });
    int rc = WriteFullyV(fds[1], iov, 4);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(got == std::string(SMALL_PIPE, 'f') + a + c + d);
}

TEST(WriteFully, NoRoomOnANonBlockingDescriptorFailsAtOnceAfterTheBytesThatFit)
{
    int fds[2];
    ASSERT_TRUE(SmallPipe(fds, false));
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string payload = Pattern(3 * SMALL_PIPE);
    double start = MonotonicSeconds();
    errno = 0;
    EXPECT_EQ(WriteFully(fds[1], payload.data(), payload.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(MonotonicSeconds() - start, 0.5);
    close(fds[1]);
    std::string got = ReadToEnd(fds[0]);
    close(fds[0]);
    // The first write was short (one page of three); what it wrote is the
    // payload's beginning.
    EXPECT_EQ(got.size(), (size_t)SMALL_PIPE);
    EXPECT_TRUE(got == payload.substr(0, SMALL_PIPE));
}

// A file size limit for the test process, SIGXFSZ ignored, so that a write
// across it is cut short and the next fails with EFBIG; both restored when
// the object goes.
struct FileSizeLimit {
    struct rlimit old;
    void (*handler)(int);
    bool set;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = bytes;
        handler = signal(SIGXFSZ, SIG_IGN);
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, handler);
    }
};

TEST(WriteFully, WriteCutShortByTheFileSizeLimitFails)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.File("limited");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string payload = Pattern(25000);
    int rc, err;
    {
        FileSizeLimit limit(10000);
        ASSERT_TRUE(limit.set);
        rc = WriteFully(fd, payload.data(), payload.size());
        err = errno;
    }
    close(fd);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EFBIG);
    EXPECT_TRUE(ts::ReadFile(path) == payload.substr(0, 10000));
}

TEST(WriteFully, FullDeviceGivesItsError)
{
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(WriteFully(fd, "abc", 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

TEST(WriteFully, NothingToWriteWritesNothing)
{
    // A closed descriptor: any write would fail with EBADF.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(WriteFully(fds[1], "", 0), 0);
    struct iovec iov[2] = {{(void*)"", 0}, {(void*)"", 0}};
    EXPECT_EQ(WriteFullyV(fds[1], iov, 2), 0);
}

// A socket pair whose sending side holds little.
bool SmallSocketPair(int sp[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0)
        return false;
    int size = 4096;
    return setsockopt(sp[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

int NeverStop()
{
    return 0;
}

// What a send of a megabyte to a peer that reads nothing gave, and how long
// it took.
struct SEND_OUTCOME {
    int rc;
    int err;
    double took;
};

SEND_OUTCOME SendToNobody(int fd, const SEND_WAIT& wait)
{
    const std::string payload = Pattern(1 << 20);
    double start = MonotonicSeconds();
    errno = 0;
    SEND_OUTCOME o;
    o.rc = SendFully(fd, payload.data(), payload.size(), wait);
    o.err = errno;
    o.took = MonotonicSeconds() - start;
    return o;
}

// A peer that takes nothing: the send fails with EAGAIN once the limit has
// passed, and at once without a limit.
TEST(SendFully, PeerThatTakesNothingFailsWithEagainAfterTheLimit)
{
    struct Case {
        long limit_s;
        double least, most; // seconds the send may take
    } cases[] = {{1, 0.95, 5.0}, {0, 0.0, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit_s);
        int sp[2];
        ASSERT_TRUE(SmallSocketPair(sp));
        SEND_OUTCOME o = SendToNobody(sp[0], SEND_WAIT{c.limit_s, NeverStop, 200});
        close(sp[0]);
        close(sp[1]);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, EAGAIN);
        EXPECT_GE(o.took, c.least);
        EXPECT_LT(o.took, c.most);
    }
}

TEST(SendFully, SlowReaderWithinTheLimitGetsEveryByte)
{
    int sp[2];
    ASSERT_TRUE(SmallSocketPair(sp));
    const std::string payload = Pattern(60000);
    std::string got;
    // A pause of less than the limit between reads: the limit is on a peer that
    // takes nothing, so it starts again with each read, and the whole send
    // takes longer than the limit.
    std::thread reader([&] {
        char buf[4096];
        while (got.size() < payload.size()) {
            usleep(250000);
            ssize_t n = read(sp[1], buf, sizeof buf);
            if (n <= 0)
                return;
            got.append(buf, (size_t)n);
        }
    });
    double start = MonotonicSeconds();
    int rc = SendFully(sp[0], payload.data(), payload.size(), SEND_WAIT{1, NeverStop, 200});
    double took = MonotonicSeconds() - start;
    // The reader's end, also when the send failed.
    close(sp[0]);
    reader.join();
    close(sp[1]);
    ASSERT_EQ(rc, 0) << strerror(errno);
    EXPECT_GT(took, 1.0);
    EXPECT_TRUE(got == payload);
}

std::atomic<int> g_stop{0};

int StopWhenAsked()
{
    return g_stop.load();
}

TEST(SendFully, StopEndsTheSendWithEintr)
{
    int sp[2];
    ASSERT_TRUE(SmallSocketPair(sp));
    g_stop = 1;
    errno = 0;
    EXPECT_EQ(SendFully(sp[0], "abc", 3, SEND_WAIT{60, StopWhenAsked, 200}), -1);
    EXPECT_EQ(errno, EINTR);
    char c;
    EXPECT_EQ(recv(sp[1], &c, 1, MSG_DONTWAIT), -1) << "nothing is sent once a stop is asked";

    // A stop that comes during a wait for room ends it within the check
    // period, long before the limit.
    g_stop = 0;
    std::thread stopper([] {
        usleep(300000);
        g_stop = 1;
    });
    SEND_OUTCOME o = SendToNobody(sp[0], SEND_WAIT{60, StopWhenAsked, 200});
    stopper.join();
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, EINTR);
    EXPECT_GE(o.took, 0.25);
    EXPECT_LT(o.took, 5.0);
    close(sp[0]);
    close(sp[1]);
}

TEST(SendFully, PeerGoneIsEpipeNotASignal)
{
    int sp[2];
    ASSERT_TRUE(SmallSocketPair(sp));
    close(sp[1]);
    errno = 0;
    EXPECT_EQ(SendFully(sp[0], "abc", 3, SEND_WAIT{1, nullptr, 0}), -1);
    EXPECT_EQ(errno, EPIPE);
    close(sp[0]);
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

TEST(ReplaceFileWith, NewContentAndModeAndNoTemporaryLeft)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.File("state");
    ASSERT_EQ(ts::WriteFile(path, "old content that is longer\n", 0600), 0);
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "unique temporary" : "fixed temporary");
        std::string text = unique ? "by a unique name\n" : "by a fixed name\n";
        REPLACEMENT r = {unique ? path + ".XXXXXX" : path + ".tmp.1", unique, 0640, unique, -1};
        ASSERT_EQ(ReplaceFileWith(&r, path.c_str(), text.data(), text.size()), 0) << strerror(errno);
        EXPECT_EQ(ts::ReadFile(path), text);
        EXPECT_EQ(ModeOf(path), (mode_t)0640);
        EXPECT_EQ(ts::FileNames(dir.path()), std::vector<std::string>{"state"});
    }
}

TEST(ReplaceFileWith, StaleTemporaryAndLinkUnderItsNameAreNotFollowed)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.File("metrics.prom"), tmp = path + ".tmp.77", victim = dir.File("victim");
    ASSERT_EQ(ts::WriteFile(victim, "keep me\n"), 0);
    ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
    REPLACEMENT r = {tmp, false, 0644, false, -1};
    ASSERT_EQ(ReplaceFileWith(&r, path.c_str(), "new\n", 4), 0);
    EXPECT_EQ(ts::ReadFile(path), "new\n");
    EXPECT_EQ(ts::ReadFile(victim), "keep me\n");
    EXPECT_EQ(ts::FileNames(dir.path()), (std::vector<std::string>{"metrics.prom", "victim"}));
}

TEST(CommitReplacement, FailedRenameLeavesWhatWasThereAndNoTemporary)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    // rename cannot put a file over a folder that is not empty.
    std::string path = dir.File("target");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(ts::WriteFile(path + "/inside", "old\n"), 0);
    REPLACEMENT r = {dir.File("target.XXXXXX"), true, 0644, true, -1};
    errno = 0;
    EXPECT_EQ(ReplaceFileWith(&r, path.c_str(), "new\n", 4), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ts::ReadFile(path + "/inside"), "old\n");
    EXPECT_EQ(ts::FileNames(dir.path()), std::vector<std::string>{"target"});
}

TEST(ReplaceFileWith, FailedWriteLeavesTheOldFileWholeAndNoTemporary)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.File("picture");
    const std::string old = Pattern(5000);
    ASSERT_EQ(ts::WriteFile(path, old, 0644), 0);
    const std::string text = Pattern(20000);
    REPLACEMENT r = {dir.File(".picture.XXXXXX"), true, 0644, true, -1};
    int rc, err;
    {
        FileSizeLimit limit(10000);
        ASSERT_TRUE(limit.set);
        rc = ReplaceFileWith(&r, path.c_str(), text.data(), text.size());
        err = errno;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EFBIG);
    EXPECT_TRUE(ts::ReadFile(path) == old);
    EXPECT_EQ(ts::FileNames(dir.path()), std::vector<std::string>{"picture"});
}

TEST(AbandonReplacement, RemovesTheTemporaryAndKeepsErrno)
{
    ts::TempDir dir("fileio");
    ASSERT_FALSE(dir.path().empty());
    REPLACEMENT r = {dir.File("x.XXXXXX"), true, 0644, false, -1};
    ASSERT_EQ(BeginReplacement(&r), 0);
    EXPECT_EQ(ts::FileNames(dir.path()).size(), 1u);
    errno = ENOSPC;
    AbandonReplacement(&r);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(r.fd, -1);
    EXPECT_TRUE(ts::FileNames(dir.path()).empty());
}

} // namespace
