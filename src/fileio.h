// Writing every byte, and replacing a file whole: the one way each station
// program does either.
#ifndef FILEIO_H
#define FILEIO_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>

// Writes all n bytes of buf to fd, however many writes that takes. A write
// interrupted by a signal (EINTR) is made again; any other failure ends it,
// and so does a write that takes nothing (errno EIO), which would otherwise
// be repeated for ever. A descriptor that has no room now (EAGAIN) fails at
// once: for a non-blocking socket that may wait, see SendFully. 0, or -1
// with errno.
int WriteFully(int fd, const void* buf, size_t n);

// The same for the count buffers of iov, in order, as writev gives them
// (one call where the descriptor takes it all); iov is changed on the way.
int WriteFullyV(int fd, struct iovec* iov, int count);

// How SendFully waits for a socket that has no room.
struct SEND_WAIT {
    // The longest time the peer may take nothing, in seconds; it starts
    // again after each byte taken. 0: no wait, EAGAIN fails at once.
    long limit_s;
    // Asked before each send; non-zero ends the send with EINTR. nullptr:
    // none.
    int (*stop)();
    // The longest single wait, so that stop is asked again that often.
    int stop_check_ms;
};

// Sends all n bytes of buf on the socket fd without ever blocking in the
// send (MSG_DONTWAIT, and MSG_NOSIGNAL: a peer gone is EPIPE, not a
// signal): a blocking send that has sent part of its bytes when a stop
// signal comes returns that part, and the next would wait again, for ever
// when the peer reads nothing. A socket without room is waited for as wait says; past its
// limit the send fails with EAGAIN, on a stop with EINTR. 0, or -1 with
// errno.
int SendFully(int fd, const void* buf, size_t n, const SEND_WAIT& wait);

// A file that replaces another whole: its content written to a temporary
// beside it, then renamed over it, so that a reader sees the old file or
// the new one, never a part.
struct REPLACEMENT {
    // The temporary's name: with unique, a mkstemp template ending in
    // XXXXXX, made unique in place; without, a fixed name, of which a stale
    // file is removed first.
    std::string tmp;
    bool unique;
    // The permissions of the new file. The temporary has 0600 while it is
    // written and gets these before the rename.
    mode_t mode;
    // fsync before the rename: the new content is on the disk before it
    // replaces the old.
    bool sync;
    // The temporary's descriptor, from BeginReplacement on.
    int fd;
};

// Creates the temporary (O_EXCL and O_NOFOLLOW: the file written is the
// one just created, not a link planted under its name). 0, or -1 with
// errno.
int BeginReplacement(REPLACEMENT* r);

// Gives the temporary its mode, syncs it when asked, closes it and renames
// it over path. On any failure the temporary is removed and path is left
// as it was. 0, or -1 with errno.
int CommitReplacement(REPLACEMENT* r, const char* path);

// Closes and removes the temporary of a replacement that is given up;
// errno is kept.
void AbandonReplacement(REPLACEMENT* r);

// The three steps for content in memory: 0, or -1 with errno and path as
// it was.
int ReplaceFileWith(REPLACEMENT* r, const char* path, const void* data, size_t n);

#endif
