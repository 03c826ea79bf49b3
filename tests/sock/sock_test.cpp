// SOCK through real sockets of this machine: socket pairs, loopback TCP on
// 127.0.0.1, local sockets with short relative paths in a temporary folder,
// and datagrams in both address forms. Reports of ErrMsg go to standard
// output, which the tests capture.

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "sock.h"

namespace {

// ---- helpers -----------------------------------------------------------------

int Count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The part of an error-log entry after its time: category, code, message
// and option text.
std::string Entry(int code, const std::string& msg, const char* opt)
{
    return "CRITICAL ERROR.    CODE: " + std::to_string(code) + "\n" + msg + " <" +
           (opt ? opt : "n/a") + ">\n\n";
}

const char PATH_MSG[] = "Socket path name missing or longer than 13 characters";

sockaddr_un UnixAddr(const char* path)
{
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    return a;
}

// A raw local socket, bound to path unless it is null.
int RawUnix(int type, const char* path)
{
    int fd = socket(AF_UNIX, type, 0);
    if (fd >= 0 && path != nullptr) {
        sockaddr_un a = UnixAddr(path);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

int RawUnixConnect(int fd, const char* path)
{
    sockaddr_un a = UnixAddr(path);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int PortOf(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    memset(&a, 0, sizeof a);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0)
        return -1;
    return ntohs(a.sin_port);
}

// A raw TCP listener on addr (network order) and a port the system picks.
int RawListenInet(in_addr_t addr, int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, 5) < 0) {
        close(fd);
        return -1;
    }
    *port = PortOf(fd);
    return fd;
}

int RawConnectInet(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

ssize_t DgramSend(int fd, const char* text, int port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return sendto(fd, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, 0);
        ASSERT_GT(n, 0);
        done += (size_t)n;
    }
}

// What is waiting on fd right now, without blocking.
std::string Waiting(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, (size_t)n);
    return got;
}

// The backlog of a listening TCP socket, or -1.
int Backlog(int fd)
{
    tcp_info ti;
    memset(&ti, 0, sizeof ti);
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) < 0 || ti.tcpi_state != TCP_LISTEN)
        return -1;
    return (int)ti.tcpi_sacked;
}

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Every test runs in a fresh temporary folder, so the local sockets have
// short relative paths, and under a watchdog so that no wait can hang.
class SockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        alarm(20);
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        for (int fd : fds_)
            close(fd);
        // Back to where the test started; the folder goes with the fixture.
        if (cwd_[0] != '\0') {
            EXPECT_EQ(chdir(cwd_), 0);
        }
        alarm(0);
    }
    // Descriptors the test opens are closed after it.
    int Keep(int fd)
    {
        fds_.push_back(fd);
        return fd;
    }
    void Pair(int sp[2])
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        Keep(sp[0]);
        Keep(sp[1]);
    }

    ts::TempDir dir_{"socktest."};
    char cwd_[4096] = {0};
    std::vector<int> fds_;
};

// ---- construction and connect ------------------------------------------------

TEST_F(SockTest, FailedCreationReportsOnceAndLeavesFailedState)
{
    ts::StdoutCapture cap;
    {
        SOCK s(12345, SOCK_STREAM, 0);
        EXPECT_EQ(s.good(), 0);
        EXPECT_EQ(s.fd(), -1);
    }
    std::string out = cap.Finish();
    EXPECT_EQ(Count(out, "CRITICAL ERROR."), 1) << out;
    EXPECT_EQ(Count(out, Entry(EAFNOSUPPORT, "Error in socket", nullptr)), 1) << out;

    SOCK ok(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ok.good(), 1);
    EXPECT_GE(ok.fd(), 0);
}

TEST_F(SockTest, ConnectFailuresMakeOneReportEach)
{
    int port = 0;
    int l = RawListenInet(htonl(INADDR_LOOPBACK), &port);
    ASSERT_GE(l, 0);
    close(l); // nobody listens there any more: the connection is refused

    // The code of the resolver failure is whatever errno held after the
    // lookup, so only the text after it is fixed.
    struct Case {
        const char* host;
        int port;
        std::string entry_tail;
    } cases[] = {
        {"no-such-host.invalid", 5000, "\nCan't resolve host IP address\n <n/a>\n\n"},
        {"127.0.0.1", port, Entry(ECONNREFUSED, "Error in 'connect'", nullptr)},
    };
    for (const Case& c : cases) {
        SOCK s(AF_INET, SOCK_STREAM, 0);
        ts::StdoutCapture cap;
        EXPECT_EQ(s.connect(c.host, c.port), -1) << c.host;
        std::string out = cap.Finish();
        EXPECT_EQ(Count(out, "CRITICAL ERROR."), 1) << out;
        EXPECT_EQ(Count(out, c.entry_tail), 1) << out;
    }
}

TEST_F(SockTest, ConnectsByPathAndToTheAnyAddress)
{
    int ul = Keep(RawUnix(SOCK_STREAM, "srv.sk"));
    ASSERT_EQ(listen(ul, 1), 0);
    SOCK u(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(u.connect("srv.sk", -1), 0);
    int up = Keep(accept(ul, nullptr, nullptr));
    ASSERT_EQ(u.write("ab", 2, 0, -1), 2);
    char got[2];
    ASSERT_EQ(recv(up, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(got, 2), "ab");

    int port = 0;
    int il = Keep(RawListenInet(htonl(INADDR_ANY), &port));
    ASSERT_GE(il, 0);
    SOCK i(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(i.connect(nullptr, port), 0);
}

// ---- the 13-character limit of the path-name form ------------------------------

TEST_F(SockTest, PathLongerThan13OrNullIsRefusedEverywhere)
{
    const char* longer = "abcdefghijklmn"; // 14 characters
    struct Case {
        const char* what;
        const char* path;
    } cases[] = {{"14 characters", longer}, {"null", nullptr}};
    for (const Case& c : cases) {
        SOCK st(AF_UNIX, SOCK_STREAM, 0);
        SOCK dg(AF_UNIX, SOCK_DGRAM, 0);
        ts::StdoutCapture cap;
        EXPECT_EQ(st.connect(c.path, -1), -1) << c.what;
        EXPECT_EQ(st.bind(c.path, -1), -1) << c.what;
        EXPECT_EQ(dg.writeto("x", 1, 0, c.path, -1, -1), -1) << c.what;
        std::string out = cap.Finish();
        EXPECT_EQ(Count(out, "CRITICAL ERROR."), 3) << out;
        EXPECT_EQ(Count(out, Entry(-1, PATH_MSG, c.path)), 3) << out;
    }
    struct stat st;
    EXPECT_NE(stat(longer, &st), 0);
    EXPECT_NE(stat("abcdefghijklm", &st), 0) << "a long path was cut to another";

    // 13 characters still fit.
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(s.bind("abcdefghijklm", -1), 0);
    EXPECT_EQ(stat("abcdefghijklm", &st), 0);
}

// ---- stream transfers ----------------------------------------------------------

TEST_F(SockTest, WriteAndReadMoveExactlyTheCountThroughTheGivenDescriptor)
{
    int sp[2];
    Pair(sp);
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    char b[1] = {'q'};
    // len 0 or less moves nothing: a byte waiting in the stream stays there,
    // and nothing reaches the peer.
    SendAll(sp[1], "p");
    for (int len : {0, -1}) {
        EXPECT_EQ(s.read(b, len, 0, sp[0]), 0) << len;
        EXPECT_EQ(s.write(b, len, 0, sp[0]), 0) << len;
    }
    EXPECT_EQ(b[0], 'q');
    EXPECT_EQ(Waiting(sp[0]), "p");
    EXPECT_EQ(Waiting(sp[1]), "");

    // Larger than the socket buffers, so the peer must drain while we send,
    // and the reader must gather many receives.
    const int big = 600000;
    std::vector<char> out(big), in(big, 0);
    for (int k = 0; k < big; k++)
        out[(size_t)k] = (char)(k * 7 + k / 251);
    std::thread echo([&] {
        std::vector<char> tmp(big);
        size_t got = 0;
        while (got < (size_t)big) {
            ssize_t n = recv(sp[1], tmp.data() + got, (size_t)big - got, 0);
            if (n <= 0)
                return;
            got += (size_t)n;
        }
        for (size_t at = 0; at < got; at += 1000)
            if (send(sp[1], tmp.data() + at, 1000 < got - at ? 1000 : got - at, 0) <= 0)
                return;
    });
    EXPECT_EQ(s.write(out.data(), big, 0, sp[0]), big);
    EXPECT_EQ(s.read(in.data(), big, 0, sp[0]), big);
    echo.join();
    EXPECT_EQ(in, out);

    // The object's own socket took no part.
    sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    EXPECT_EQ(getpeername(s.fd(), reinterpret_cast<sockaddr*>(&peer), &plen), -1);
    EXPECT_EQ(errno, ENOTCONN);
}

TEST_F(SockTest, ReadReturnsZeroWhenPeerClosesEarlyAndKeepsTheBytes)
{
    int sp[2];
    Pair(sp);
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    std::string sixty(60, 'k');
    SendAll(sp[1], sixty);
    shutdown(sp[1], SHUT_WR);
    char buf[100];
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(s.read(buf, 100, 0, sp[0]), 0);
    EXPECT_EQ(std::string(buf, 61), sixty + '\0');
}

// read_msg's cases, on the system queue and on the receive buffer alike:
// what is sent, the limit, the result, the start of buf afterwards, and
// what the next reads get.
struct READ_MSG_CASE {
    std::string sent;
    int len;
    int result;
    std::string buf;
    std::string left;
};
const READ_MSG_CASE READ_MSG_CASES[] = {
    {std::string("Data client\0more", 16), 8192, 12, std::string("Data client\0", 12), "more"},
    {"abcdefg", 5, 5, std::string("abcd\0", 5), "fg"},
    {"xyz", 1, 1, std::string("\0", 1), "yz"},
    {"xyz", 0, 1, std::string("\0", 1), "yz"},
    {"xyz", -3, 1, std::string("\0", 1), "yz"},
};

TEST_F(SockTest, ReadMsgTakesUpToTheTerminatorOrTheLimit)
{
    for (const READ_MSG_CASE& c : READ_MSG_CASES) {
        int sp[2];
        Pair(sp);
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        SendAll(sp[1], c.sent);
        shutdown(sp[1], SHUT_WR);
        std::vector<char> buf(8192, 'Z');
        EXPECT_EQ(s.read_msg(buf.data(), c.len, 0, sp[0]), c.result) << c.sent;
        EXPECT_EQ(std::string(buf.data(), c.buf.size()), c.buf) << c.sent;
        EXPECT_EQ(Waiting(sp[0]), c.left) << c.sent;
    }

    // A peer that closes before the terminator: -1 and no NUL stored.
    int sp[2];
    Pair(sp);
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    SendAll(sp[1], "abc");
    shutdown(sp[1], SHUT_WR);
    char buf[8] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(s.read_msg(buf, 8, 0, sp[0]), -1);
    EXPECT_EQ(std::string(buf, 5), "abcZZ");
}

TEST_F(SockTest, WriteMsgEndsInNulAndRefusesMoreThan8191)
{
    struct Case {
        int len;
        int result;
        size_t sent;
    } cases[] = {{8191, 8191, 8191}, {8192, -1, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        int sp[2];
        Pair(sp);
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        std::vector<char> msg(8200, 'm');
        EXPECT_EQ(s.write_msg(msg.data(), c.len, 0, sp[0]), c.result) << c.len;
        std::string got = Waiting(sp[1]);
        ASSERT_EQ(got.size(), c.sent) << c.len;
        if (c.sent > 0) {
            EXPECT_EQ(got, std::string(c.sent - 1, 'm') + '\0');
            EXPECT_EQ(msg[c.sent - 1], '\0') << "the caller's last byte is replaced";
        } else {
            EXPECT_EQ(std::string(msg.data(), 8200), std::string(8200, 'm')) << c.len;
        }
    }
}

// ---- stream servers --------------------------------------------------------------

TEST_F(SockTest, InternetServerAcceptsAndExchangesMessages)
{
    int nfd;
    SOCK cli(AF_INET, SOCK_STREAM, 0);
    {
        SOCK srv(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(srv.bind("127.0.0.1", 0), 0);
        EXPECT_EQ(srv.listen(0), 0);
        int port = PortOf(srv.fd());
        ASSERT_EQ(cli.connect("127.0.0.1", port), 0);

        char name[128];
        memset(name, 'Z', sizeof name);
        int peer_port = 0;
        nfd = srv.accept(name, &peer_port);
        ASSERT_GE(nfd, 0);
        Keep(nfd);
        EXPECT_STREQ(name, "127.0.0.1");
        EXPECT_EQ(std::string(name + 9, 119), std::string(119, '\0'));
        EXPECT_EQ(peer_port, PortOf(cli.fd()));

        char ask[] = "hello?";
        EXPECT_EQ(srv.write_msg(ask, 7, 0, nfd), 7);
        char buf[8192];
        EXPECT_EQ(cli.read_msg(buf, sizeof buf, 0, -1), 7);
        EXPECT_STREQ(buf, "hello?");
        char answer[] = "yes!";
        EXPECT_EQ(cli.write_msg(answer, 5, 0, -1), 5);
        EXPECT_EQ(srv.read_msg(buf, sizeof buf, 0, nfd), 5);
        EXPECT_STREQ(buf, "yes!");
    }
    // The accepted connection belongs to the caller and outlives the server.
    ASSERT_TRUE(IsOpen(nfd));
    char more[] = "still";
    EXPECT_EQ(send(nfd, more, 6, 0), 6);
    char buf[16];
    EXPECT_EQ(cli.read_msg(buf, sizeof buf, 0, -1), 6);
    EXPECT_STREQ(buf, "still");
}

TEST_F(SockTest, PathServerDeliversThePeersPathCutTo14Bytes)
{
    SOCK srv(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(srv.bind("srv.sk", -1), 0);
    struct Case {
        const char* client; // null: unbound
        bool null_port;
        std::string name;
    } cases[] = {
        {nullptr, false, ""},
        {"cli.sk", true, "cli.sk"},
        {"client-long-name.sk", false, "client-long-na"},
    };
    for (const Case& c : cases) {
        int cfd = Keep(RawUnix(SOCK_STREAM, c.client));
        ASSERT_GE(cfd, 0);
        ASSERT_EQ(RawUnixConnect(cfd, "srv.sk"), 0);
        char name[32];
        memset(name, 'Z', sizeof name);
        int port = -1;
        int nfd = srv.accept(name, c.null_port ? nullptr : &port);
        ASSERT_GE(nfd, 0);
        Keep(nfd);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(name[c.name.size() + 1], 'Z') << "wrote past the name";
        EXPECT_EQ(port, -1);
    }

    // No name wanted.
    int cfd = Keep(RawUnix(SOCK_STREAM, nullptr));
    ASSERT_EQ(RawUnixConnect(cfd, "srv.sk"), 0);
    EXPECT_GE(Keep(srv.accept(nullptr, nullptr)), 0);
}

TEST_F(SockTest, FailedAcceptLeavesNameAndPort)
{
    SOCK s(AF_INET, SOCK_STREAM, 0); // never bound, not listening
    char name[128] = "before";
    int port = 77;
    EXPECT_EQ(s.accept(name, &port), -1);
    EXPECT_STREQ(name, "before");
    EXPECT_EQ(port, 77);
}

TEST_F(SockTest, BindFailuresReportTheirFormsText)
{
    SOCK holder(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(holder.bind("busy.sk", -1), 0);
    SOCK inet_holder(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(inet_holder.bind("127.0.0.1", 0), 0);
    int busy_port = PortOf(inet_holder.fd());

    // Only the type 2 itself counts as a datagram socket: with a flag added,
    // bind goes on to listen, which a datagram socket refuses.
    struct Case {
        int dom;
        int type;
        const char* name;
        int port;
        std::string entry;
    } cases[] = {
        {AF_UNIX, SOCK_STREAM, "busy.sk", -1, Entry(EADDRINUSE, "Error in 'bind'", nullptr)},
        {AF_INET, SOCK_STREAM, "no-such-host.invalid", 5000, Entry(EINVAL, "Error in 'bind or getsockname'", nullptr)},
        {AF_INET, SOCK_STREAM, "127.0.0.1", busy_port, Entry(EADDRINUSE, "Error in 'bind or getsockname'", nullptr)},
        {AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, "127.0.0.1", 0, Entry(EOPNOTSUPP, "Error in 'listen'", nullptr)},
    };
    for (const Case& c : cases) {
        SOCK s(c.dom, c.type, 0);
        ts::StdoutCapture cap;
        EXPECT_EQ(s.bind(c.name, c.port), -1) << c.name;
        std::string out = cap.Finish();
        EXPECT_EQ(Count(out, "CRITICAL ERROR."), 1) << out;
        EXPECT_EQ(Count(out, c.entry), 1) << out;
    }
}

TEST_F(SockTest, StreamBindListensAndDatagramBindDoesNot)
{
    // A bound stream socket takes a connection without any listen call.
    SOCK srv(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(srv.bind("l.sk", -1), 0);
    int cfd = Keep(RawUnix(SOCK_STREAM, nullptr));
    EXPECT_EQ(RawUnixConnect(cfd, "l.sk"), 0);

    SOCK any(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(any.bind(nullptr, 0), 0);
    int port = PortOf(any.fd());
    EXPECT_GT(port, 0);
    EXPECT_GE(Keep(RawConnectInet(port)), 0);

    // bind asks for a backlog of 1; listen for BACKLOG_NUM, whatever its
    // argument. Linux reports a listener's backlog in tcpi_sacked.
    EXPECT_EQ(Backlog(any.fd()), 1);
    for (int arg : {0, 1, 64}) {
        EXPECT_EQ(any.listen(arg), 0) << arg;
        EXPECT_EQ(Backlog(any.fd()), BACKLOG_NUM) << arg;
    }

    // listen on a datagram socket fails and bind would report it: a clean
    // bind shows that none was made.
    SOCK du(AF_UNIX, SOCK_DGRAM, 0);
    SOCK di(AF_INET, SOCK_DGRAM, 0);
    ts::StdoutCapture cap;
    EXPECT_EQ(du.bind("d.sk", -1), 0);
    EXPECT_EQ(di.bind(nullptr, 0), 0);
    EXPECT_EQ(cap.Finish(), "");
    EXPECT_EQ(di.listen(0), -1);
}

// ---- the receive buffer of the own stream --------------------------------------

// A SOCK connected through its own descriptor to a raw peer, whose end is
// returned: the transfers below use nsid -1, the path the buffer serves.
int ConnectOwn(SOCK& s, std::vector<int>& keep)
{
    static int serial = 0;
    std::string path = "own" + std::to_string(serial++);
    int l = RawUnix(SOCK_STREAM, path.c_str());
    if (l < 0 || listen(l, 1) != 0 || s.connect(path.c_str(), -1) != 0)
        return -1;
    int peer = accept(l, nullptr, nullptr);
    close(l);
    unlink(path.c_str());
    keep.push_back(peer);
    return peer;
}

std::string Bytes(int n, int seed)
{
    std::string b((size_t)n, '\0');
    for (int k = 0; k < n; k++)
        b[(size_t)k] = (char)(k * 31 + seed + k / 253);
    return b;
}

// What a run of reads of the given counts gets from the own stream, each
// read's result in order, and the bytes of the whole reads joined.
struct READS {
    std::vector<int> results;
    std::string got;
};

READS ReadCounts(SOCK& s, const std::vector<int>& counts)
{
    READS r;
    for (int n : counts) {
        std::vector<char> buf((size_t)(n > 0 ? n : 1), 'Z');
        int got = s.read(buf.data(), n, 0, -1);
        r.results.push_back(got);
        if (got > 0)
            r.got.append(buf.data(), (size_t)got);
    }
    return r;
}

// Records as the client reads them (8, 4, 8, a body), many of them sent in
// one write, and the same stream cut into pieces at awkward places: every
// read gets exactly its count and the bytes in order, whatever the pieces.
TEST_F(SockTest, OwnStreamReadsCutRecordsFromTheReceivesWhateverThePieces)
{
    const int body = 468;
    std::vector<int> counts;
    for (int f = 0; f < 300; f++)
        counts.insert(counts.end(), {8, 4, 8, body});
    int total = 0;
    for (int n : counts)
        total += n;
    const std::string stream = Bytes(total, 5);
    struct Case {
        const char* what;
        size_t piece; // 0: the whole stream in one write
    } cases[] = {{"one write", 0}, {"pieces of 1", 1}, {"pieces of 7", 7},
                 {"pieces of 4099", 4099}, {"pieces of the buffer and one", SOCK_RECV_ROOM + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        int peer = ConnectOwn(s, fds_);
        ASSERT_GE(peer, 0);
        std::thread writer([&] {
            size_t step = c.piece == 0 ? stream.size() : c.piece;
            for (size_t at = 0; at < stream.size(); at += step)
                if (send(peer, stream.data() + at, std::min(step, stream.size() - at), 0) <= 0)
                    return;
        });
        READS r = ReadCounts(s, counts);
        writer.join();
        EXPECT_EQ(r.results, counts);
        EXPECT_TRUE(r.got == stream);
        EXPECT_EQ(s.buffered(), 0u);
    }
}

// Queued records are taken in one receive: after the first read the rest of
// what was queued is held, and a read that wants fewer bytes than are held
// takes only those.
TEST_F(SockTest, OwnStreamTakesTheQueueInOneReceiveAndHandsOutWhatIsAsked)
{
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    const std::string queued = Bytes(1000, 9);
    SendAll(peer, queued);
    char buf[1000];
    ASSERT_EQ(s.read(buf, 8, 0, -1), 8);
    EXPECT_EQ(s.buffered(), 992u);
    // len 0 or less takes nothing, from the buffer or the system.
    for (int len : {0, -1})
        EXPECT_EQ(s.read(buf + 8, len, 0, -1), 0) << len;
    EXPECT_EQ(s.buffered(), 992u);
    // Nothing is left in the system's queue: the one receive took it all.
    EXPECT_EQ(Waiting(s.fd()), "");
    ASSERT_EQ(s.read(buf + 8, 4, 0, -1), 4);
    EXPECT_EQ(s.buffered(), 988u);
    // nsid naming the own descriptor reads the same stream, from the buffer.
    ASSERT_EQ(s.read(buf + 12, 988, 0, s.fd()), 988);
    EXPECT_EQ(s.buffered(), 0u);
    EXPECT_EQ(std::string(buf, 1000), queued);
}

// A read returns once its last byte is here and never waits for more: the
// peer sends one record and then nothing until the reader has it.
TEST_F(SockTest, OwnStreamReadReturnsWithItsLastByteAndWaitsForNoMore)
{
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    std::atomic<bool> have{false};
    std::atomic<bool> came_first{false};
    std::thread writer([&] {
        SendAll(peer, "RDATA...");
        SendAll(peer, "abcd");
        for (int waited = 0; waited < 5000 && !have; waited += 5)
            usleep(5000);
        came_first = have.load();
        SendAll(peer, "more");
        shutdown(peer, SHUT_WR);
    });
    char buf[12];
    EXPECT_EQ(s.read(buf, 12, 0, -1), 12);
    have = true;
    writer.join();
    EXPECT_TRUE(came_first) << "the read waited for bytes beyond its count";
    EXPECT_EQ(std::string(buf, 12), "RDATA...abcd");
    EXPECT_EQ(s.read(buf, 4, 0, -1), 4);
    EXPECT_EQ(std::string(buf, 4), "more");
}

// The peer closes in the middle of a record: the read returns 0 as the
// receive loop did, the bytes that came stay at the start of buf, and the
// reads after it see the end of the stream too.
TEST_F(SockTest, OwnStreamCloseInsideARecordGivesZeroAndKeepsTheBytes)
{
    struct Case {
        std::string sent; // everything the peer sends before it closes
        int first;        // a read that succeeds first (0: none)
        int len;          // the read the close cuts short
    } cases[] = {
        {"", 0, 8},
        {"RDA", 0, 8},
        {"RDATA...\x00\x00\x00", 8, 4},          // inside a record's size
        {std::string("RDATA...\x00\x00\x00\x0C\x01", 13), 8, 12}, // inside the record
        {Bytes(70000, 3), 8, 80000},             // more than the buffer, then the close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.size());
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        int peer = ConnectOwn(s, fds_);
        ASSERT_GE(peer, 0);
        std::thread writer([&] {
            SendAll(peer, c.sent);
            shutdown(peer, SHUT_WR);
        });
        std::vector<char> head((size_t)c.first + 1);
        std::vector<char> buf((size_t)c.len + 1, 'Z');
        if (c.first > 0) {
            ASSERT_EQ(s.read(head.data(), c.first, 0, -1), c.first);
        }
        EXPECT_EQ(s.read(buf.data(), c.len, 0, -1), 0);
        writer.join();
        size_t came = c.sent.size() - (size_t)c.first;
        EXPECT_TRUE(std::string(buf.data(), came) == c.sent.substr((size_t)c.first));
        EXPECT_EQ(buf[came], 'Z');
        EXPECT_EQ(s.read(buf.data(), 1, 0, -1), 0);
        EXPECT_EQ(s.read_msg(buf.data(), 8, 0, -1), -1);
    }
}

void NoteSignal(int) {}

// A signal while the read waits for the rest of a record: -1 with EINTR,
// nothing retried, the bytes that were held stay in buf; what comes later
// is read in order.
TEST_F(SockTest, OwnStreamReadInterruptedBySignalFailsAtOnce)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = NoteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the receive returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    SendAll(peer, "RDATA...abc");
    char buf[16];
    ASSERT_EQ(s.read(buf, 8, 0, -1), 8);
    std::atomic<bool> done{false};
    pthread_t reader = pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            usleep(20000);
            if (!done)
                pthread_kill(reader, SIGUSR1);
        }
    });
    memset(buf, 'Z', sizeof buf);
    errno = 0;
    int r = s.read(buf, 12, 0, -1);
    int err = errno;
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_EQ(std::string(buf, 4), "abcZ");
    EXPECT_EQ(s.buffered(), 0u);
    SendAll(peer, "0123");
    EXPECT_EQ(s.read(buf, 4, 0, -1), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
}

// read_msg and read on one buffer: the answer text, then the records behind
// it in the same receive. read_msg takes up to its terminator or its limit;
// what follows is the next read's, as it was the system queue's.
TEST_F(SockTest, OwnStreamReadMsgAndReadShareTheBuffer)
{
    for (const READ_MSG_CASE& c : READ_MSG_CASES) {
        SCOPED_TRACE(c.sent);
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        int peer = ConnectOwn(s, fds_);
        ASSERT_GE(peer, 0);
        SendAll(peer, c.sent);
        shutdown(peer, SHUT_WR);
        std::vector<char> buf(8192, 'Z');
        EXPECT_EQ(s.read_msg(buf.data(), c.len, 0, -1), c.result);
        EXPECT_EQ(std::string(buf.data(), c.buf.size()), c.buf);
        EXPECT_EQ(s.buffered(), c.left.size());
        std::vector<char> rest(c.left.size());
        EXPECT_EQ(s.read(rest.data(), (int)rest.size(), 0, -1), (int)rest.size());
        EXPECT_EQ(std::string(rest.data(), rest.size()), c.left);
        EXPECT_EQ(s.read(rest.data(), 1, 0, -1), 0);
    }

    // The registration's order: a read, the answer text, then the echo.
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    const std::string echo = Bytes(108, 1);
    SendAll(peer, "PARAM..." + std::string("Data client\0", 12) + echo + "TRMNT...");
    char buf[200];
    ASSERT_EQ(s.read(buf, 8, 0, -1), 8);
    EXPECT_EQ(s.read_msg(buf, (int)sizeof buf, 0, -1), 12);
    EXPECT_STREQ(buf, "Data client");
    ASSERT_EQ(s.read(buf, 108, 0, -1), 108);
    EXPECT_TRUE(std::string(buf, 108) == echo);
    ASSERT_EQ(s.read(buf, 8, 0, -1), 8);
    EXPECT_EQ(std::string(buf, 8), "TRMNT...");

    // A peer that closes before the terminator: -1 and no NUL stored.
    SOCK t(AF_UNIX, SOCK_STREAM, 0);
    peer = ConnectOwn(t, fds_);
    ASSERT_GE(peer, 0);
    SendAll(peer, "abc");
    shutdown(peer, SHUT_WR);
    char msg[8] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(t.read_msg(msg, 8, 0, -1), -1);
    EXPECT_EQ(std::string(msg, 5), "abcZZ");
}

// The wait before a receive of the own stream: it lets `allow` receives go
// ahead, then says no as a time limit would.
struct WAIT_LOG {
    int calls;
    int allow;
    int fd; // the descriptor the last call was given
};
WAIT_LOG wait_log;

int CountedWait(int fd)
{
    wait_log.calls++;
    wait_log.fd = fd;
    if (wait_log.calls <= wait_log.allow)
        return 0;
    errno = ETIMEDOUT;
    return -1;
}

// An installed wait comes before every receive of the own stream and never
// before bytes the buffer holds; one that says no fails the read or
// read_msg as a failed receive does: -1, the bytes taken left in buf,
// read_msg without its NUL, errno as the wait set it. Other descriptors
// are not waited for, and a wait taken away waits no more.
TEST_F(SockTest, OwnStreamWaitComesBeforeEachReceive)
{
    struct Case {
        const char* what;
        std::string sent;
        bool msg;        // read_msg; else read
        int len;
        int allow;       // receives the wait lets go ahead
        int result;
        std::string buf; // the start of buf afterwards
        int calls;
    } cases[] = {
        {"read, the rest refused", "RDATA...", false, 12, 1, -1, "RDATA...ZZZZ", 2},
        {"read, refused at once", "RDATA...", false, 8, 0, -1, "ZZZZZZZZ", 1},
        {"read, let through", "RDATA...", false, 8, 1, 8, "RDATA...", 1},
        {"read_msg, the rest refused", "Data cl", true, 8192, 1, -1, "Data clZ", 2},
        {"read_msg, let through", std::string("Data client\0", 12), true, 8192, 1, 12,
         std::string("Data client\0", 12), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SOCK s(AF_UNIX, SOCK_STREAM, 0);
        int peer = ConnectOwn(s, fds_);
        ASSERT_GE(peer, 0);
        SendAll(peer, c.sent);
        wait_log = WAIT_LOG{0, c.allow, -1};
        s.set_wait(CountedWait);
        std::vector<char> buf(8192, 'Z');
        errno = 0;
        int r = c.msg ? s.read_msg(buf.data(), c.len, 0, -1) : s.read(buf.data(), c.len, 0, -1);
        int err = errno;
        EXPECT_EQ(r, c.result);
        if (r < 0) {
            EXPECT_EQ(err, ETIMEDOUT);
        }
        EXPECT_EQ(std::string(buf.data(), c.buf.size()), c.buf);
        EXPECT_EQ(wait_log.calls, c.calls);
        EXPECT_EQ(wait_log.fd, s.fd());
    }

    // Bytes the buffer holds need no wait; the next receive does.
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    SendAll(peer, "RDATA...abcd");
    wait_log = WAIT_LOG{0, 1, -1};
    s.set_wait(CountedWait);
    char buf[12];
    ASSERT_EQ(s.read(buf, 8, 0, -1), 8);
    ASSERT_EQ(s.read(buf, 4, 0, -1), 4);
    EXPECT_EQ(wait_log.calls, 1);
    SendAll(peer, "0123");
    EXPECT_EQ(s.read(buf, 4, 0, -1), -1);
    EXPECT_EQ(wait_log.calls, 2);

    // Another descriptor is not waited for; a wait taken away waits no more.
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    SendAll(other[1], "wxyz");
    EXPECT_EQ(s.read(buf, 4, 0, other[0]), 4);
    EXPECT_EQ(wait_log.calls, 2);
    close(other[0]);
    close(other[1]);
    s.set_wait(nullptr);
    EXPECT_EQ(s.read(buf, 4, 0, -1), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(wait_log.calls, 2);
}

// A descriptor passed as nsid, and a datagram socket, are not buffered:
// nothing beyond the count leaves their queue, and a datagram that a read's
// count cuts loses its rest as the system has it.
TEST_F(SockTest, OtherDescriptorsAndDatagramsStayUnbuffered)
{
    SOCK s(AF_UNIX, SOCK_STREAM, 0);
    int peer = ConnectOwn(s, fds_);
    ASSERT_GE(peer, 0);
    SendAll(peer, "own-stream");
    char buf[16];
    ASSERT_EQ(s.read(buf, 3, 0, -1), 3);
    int sp[2];
    Pair(sp);
    SendAll(sp[1], "other");
    EXPECT_EQ(s.read(buf, 2, 0, sp[0]), 2);
    EXPECT_EQ(Waiting(sp[0]), "her");
    EXPECT_EQ(s.buffered(), 7u);
    EXPECT_EQ(s.read(buf, 7, 0, -1), 7);
    EXPECT_EQ(std::string(buf, 7), "-stream");

    SOCK srv(AF_UNIX, SOCK_DGRAM, 0);
    SOCK cli(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(srv.bind("dg.sk", -1), 0);
    ASSERT_EQ(cli.writeto("abcdef", 6, 0, "dg.sk", -1, -1), 6);
    ASSERT_EQ(cli.writeto("XYZ", 3, 0, "dg.sk", -1, -1), 3);
    EXPECT_EQ(srv.read(buf, 4, 0, -1), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(srv.buffered(), 0u);
    EXPECT_EQ(srv.read(buf, 3, 0, -1), 3);
    EXPECT_EQ(std::string(buf, 3), "XYZ");
}

// ---- datagrams ---------------------------------------------------------------------

TEST_F(SockTest, PathDatagramsNameTheirSenderAndFillTheBufferInTurn)
{
    SOCK srv(AF_UNIX, SOCK_DGRAM, 0);
    SOCK cli(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(srv.bind("srv.sk", -1), 0);
    ASSERT_EQ(cli.bind("cli.sk", -1), 0);

    EXPECT_EQ(cli.writeto("hello", 5, 0, "srv.sk", -1, -1), 5);
    char buf[16] = {};
    char name[32];
    memset(name, 'Z', sizeof name);
    EXPECT_EQ(srv.readfrom(buf, 5, 0, name, nullptr, -1), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_STREQ(name, "cli.sk");
    EXPECT_EQ(name[7], 'Z');

    // Two short datagrams for one count: the second lands after the first.
    EXPECT_EQ(cli.writeto("abc", 3, 0, "srv.sk", -1, -1), 3);
    EXPECT_EQ(cli.writeto("defg", 4, 0, "srv.sk", -1, -1), 4);
    memset(buf, 0, sizeof buf);
    int port = -1;
    EXPECT_EQ(srv.readfrom(buf, 7, 0, name, &port, -1), 7);
    EXPECT_EQ(std::string(buf, 8), std::string("abcdefg\0", 8));
    EXPECT_STREQ(name, "cli.sk");
    EXPECT_EQ(port, -1);
}

TEST_F(SockTest, InternetDatagramsNameTheirSenderAndPort)
{
    SOCK srv(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(srv.bind(nullptr, 0), 0);
    int port = PortOf(srv.fd());
    SOCK cli(AF_INET, SOCK_DGRAM, 0);

    // The reverse name of 127.0.0.1 as this machine's resolver has it, or
    // the dotted address when it has none.
    in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    hostent* he = gethostbyaddr(&lo, 4, AF_INET);
    std::string expected = he && he->h_name ? he->h_name : "127.0.0.1";

    EXPECT_EQ(cli.writeto("hi", 2, 0, "127.0.0.1", port, -1), 2);
    char buf[8] = {};
    char name[128];
    memset(name, 'Z', sizeof name);
    int from = 0;
    EXPECT_EQ(srv.readfrom(buf, 2, 0, name, &from, -1), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(name[127], '\0');
    EXPECT_EQ(from, PortOf(cli.fd()));

    // A sender without a reverse name is named by its dotted address.
    in_addr other;
    other.s_addr = inet_addr("127.0.0.2");
    hostent* ohe = gethostbyaddr(&other, 4, AF_INET);
    int raw = Keep(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in from_addr = {};
    from_addr.sin_family = AF_INET;
    from_addr.sin_addr = other;
    if (ohe == nullptr && bind(raw, reinterpret_cast<sockaddr*>(&from_addr), sizeof from_addr) == 0) {
        EXPECT_EQ(DgramSend(raw, "oh", port), 2);
        memset(name, 'Z', sizeof name);
        EXPECT_EQ(srv.readfrom(buf, 2, 0, name, &from, -1), 2);
        EXPECT_STREQ(name, "127.0.0.2");
        EXPECT_EQ(from, PortOf(raw));
    }

    // A null host name is this machine's own node name.
    char node[256] = {};
    ASSERT_EQ(gethostname(node, sizeof node - 1), 0);
    if (gethostbyname(node) == nullptr)
        GTEST_SKIP() << "this machine's node name does not resolve";
    EXPECT_EQ(cli.writeto("yo", 2, 0, nullptr, port, -1), 2);
    from = 0;
    EXPECT_EQ(srv.readfrom(buf, 2, 0, nullptr, &from, -1), 2);
    EXPECT_EQ(std::string(buf, 2), "yo");
    EXPECT_EQ(from, PortOf(cli.fd()));
}

TEST_F(SockTest, DatagramEdgeCases)
{
    SOCK dg(AF_INET, SOCK_DGRAM, 0);
    char buf[8];
    char name[128] = "before";
    int port = 1234;

    EXPECT_EQ(dg.writeto("x", 0, 0, "127.0.0.1", 9, -1), 0);
    // Nothing received, no sender: an empty name, the port untouched.
    EXPECT_EQ(dg.readfrom(buf, 0, 0, name, &port, -1), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(port, 1234);

    ts::StdoutCapture cap;
    EXPECT_EQ(dg.writeto("x", 1, 0, "no-such-host.invalid", 9, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(cap.Finish(), "");

    // A first receive that fails leaves name and port as they were.
    int sp[2];
    Pair(sp);
    shutdown(sp[1], SHUT_WR);
    strcpy(name, "before");
    EXPECT_EQ(dg.readfrom(buf, 4, 0, name, &port, sp[0]), 0);
    EXPECT_STREQ(name, "before");
    EXPECT_EQ(port, 1234);
}

} // namespace
