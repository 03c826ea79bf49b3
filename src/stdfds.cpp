// The standard descriptors (see stdfds.h).
#include "stdfds.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char DEV_NULL[] = "/dev/null";

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

int OpenStandardDescriptors()
{
    int result = 0;
    for (int fd = 0; fd <= 2; fd++) {
        if (IsOpen(fd))
            continue;
        // The lowest free number is fd itself: every lower one is open.
        int got = open(DEV_NULL, fd == 0 ? O_RDONLY : O_WRONLY);
        if (got < 0) {
            result = -1;
            continue;
        }
        if (got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
    return result;
}
