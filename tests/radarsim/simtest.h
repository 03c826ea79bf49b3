// What the radarsim tests share: a temporary folder per test, kept when
// the test fails, and small clients of the data-client dialogue (the
// records they send come from tests/support's builders).
#ifndef TESTS_RADARSIM_SIMTEST_H
#define TESTS_RADARSIM_SIMTEST_H

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "records.h"

// Every test runs its programs in a temporary folder of its own, kept for a
// look when the test fails.
class RadarsimTest : public ::testing::Test {
protected:
    ts::TempDir tmp{"radarsim-e2e-"};
    std::string dir = tmp.path();

    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    void TearDown() override
    {
        if (!HasFailure()) {
            EXPECT_EQ(tmp.Remove(), 0);
        } else if (!dir.empty()) {
            tmp.Keep();
            fprintf(stderr, "files kept in %s\n", dir.c_str());
        }
    }

    // The files in the folder that a program's standard output and error
    // go to: name.out and name.err.
    ts::OutputFiles Logs(const std::string& name) const
    {
        return ts::OutputFiles{dir + "/" + name + ".out", dir + "/" + name + ".err"};
    }

    // A stand-in switch program: notes its command in switches.txt, then
    // runs the real switch program, which tells radarsim.
    std::string StandIn(const std::string& word, const std::string& real)
    {
        std::string path = dir + "/switch-" + word;
        std::string script = "#!/bin/sh\necho " + word + " >> switches.txt\nexec '" + real + "'\n";
        EXPECT_EQ(ts::WriteFile(path, script, 0755), 0);
        return path;
    }
};

// One connect to the local socket at path, never tried again: its
// descriptor, or -1 with errno.
inline int ConnectLocalOnce(const std::string& path)
{
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr*)&a, sizeof a) == 0)
        return fd;
    int e = errno;
    close(fd);
    errno = e;
    return -1;
}

// A connection to the local socket at path. radarsim's socket file
// appears only once it listens, but a socket file left by a radarsim that
// was killed refuses until the next one replaces it: a refusal is tried
// again, for up to five seconds.
inline int ConnectLocal(const std::string& path)
{
    for (int i = 0; i < 500; i++) {
        int fd = ConnectLocalOnce(path);
        if (fd >= 0 || errno != ECONNREFUSED)
            return fd;
        usleep(10000);
    }
    return -1;
}

// Everything the server sends until it closes; a server that sends
// nothing for ten seconds, or more than limit bytes (one that repeats
// without end), ends the read.
inline std::string ReadUntilClosed(int fd, size_t limit = SIZE_MAX)
{
    std::string got;
    struct pollfd p = {fd, POLLIN, 0};
    char buf[4096];
    while (got.size() <= limit && poll(&p, 1, 10000) == 1) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

#endif
