// What the radarsim tests share: a temporary folder per test, kept when
// the test fails, and small clients of the data-client dialogue.
#ifndef TESTS_RADARSIM_SIMTEST_H
#define TESTS_RADARSIM_SIMTEST_H

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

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

inline int ConnectLocal(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline std::vector<unsigned char> Registration(unsigned size, const char* name, const char* pass)
{
    std::vector<unsigned char> r(108, 0);
    r[0] = (unsigned char)(size >> 24);
    r[1] = (unsigned char)(size >> 16);
    r[2] = (unsigned char)(size >> 8);
    r[3] = (unsigned char)size;
    memcpy(&r[4], name, strlen(name));
    memcpy(&r[68], pass, strlen(pass));
    r[103] = 0x14; // intensity and variance
    return r;
}

// Everything the server sends until it closes, bounded to a few seconds.
inline std::string ReadUntilClosed(int fd)
{
    std::string got;
    struct pollfd p = {fd, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 3000) == 1) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

#endif
