// The recording format: header and pieces, written and read.
#include "recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byteorder.h"
#include "fileio.h"

// 64-bit times travel as two big-endian words, the high one first.
static void PutBe64(BYTE* p, uint64_t v)
{
    // 0x123456789 goes out as the words 0x00000001 and 0x23456789.
    put_be32(p, (DWORD)(v >> 32));
    put_be32(p + 4, (DWORD)(v & 0xFFFFFFFFu));
}

static uint64_t GetBe64(const BYTE* p)
{
    // The high word is widened before the shift; shifted as 32 bits it would be lost.
    return ((uint64_t)get_be32(p) << 32) | (uint64_t)get_be32(p + 4);
}

void BuildRecordingHeader(BYTE* out)
{
    // The count leaves out the terminating NUL, so the version starts right at byte 8.
    memcpy(out, REC_MAGIC, REC_MAGIC_LEN);
    put_be32(out + REC_VERSION_OFS, REC_VERSION);
}

void BuildPieceHead(BYTE* out, uint64_t t_us, DWORD len)
{
    PutBe64(out + REC_PIECE_TIME_OFS, t_us);
    put_be32(out + REC_PIECE_LEN_OFS, len);
}

int CreateRecording(const char* path)
{
    // Only the owner reads it: a server's stream is the station's data.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    BYTE head[REC_HEADER_SIZE];
    BuildRecordingHeader(head);
    struct iovec iov[1] = {{head, sizeof head}};
    if (WriteFullyV(fd, iov, 1) != 0) {
        // errno is kept because close and unlink may change it. O_EXCL proves the file was made
        // here, so removing it is right; left behind, it would make the next try fail with EEXIST.
        int e = errno;
        close(fd);
        unlink(path);
        errno = e;
        return -1;
    }
    return fd;
}

// The caller keeps len within 1 to REC_PIECE_MAX and t_us from going backwards: neither is checked
// here, and NextPiece refuses a piece that breaks either rule.
int AppendPiece(int fd, uint64_t t_us, const BYTE* data, DWORD len)
{
    BYTE head[REC_PIECE_HEAD];
    BuildPieceHead(head, t_us, len);
    // Where the piece begins, for cutting it off again; -1 on a descriptor that cannot seek, which
    // is then left as it is.
    off_t start = lseek(fd, 0, SEEK_CUR);
    struct iovec iov[2] = {{head, sizeof head}, {(void*)data, len}};
    if (WriteFullyV(fd, iov, 2) != 0) {
        int e = errno;
        // ftruncate does not move the file position. Without the seek back, a later write would
        // leave a gap of zero bytes before it.
        if (start >= 0 && ftruncate(fd, start) == 0)
            lseek(fd, start, SEEK_SET);
        errno = e;
        return -1;
    }
    return 0;
}

int CheckRecordingHeader(const BYTE* p, size_t n, char* msg, size_t msgsize)
{
    // The length comes first, so that the tests below read only bytes that are there.
    if (n < REC_HEADER_SIZE) {
        snprintf(msg, msgsize, "truncated header: %zu of %d bytes", n, REC_HEADER_SIZE);
        return -1;
    }
    if (memcmp(p, REC_MAGIC, REC_MAGIC_LEN) != 0) {
        snprintf(msg, msgsize, "not a radarsim recording (no \"%s\" at byte offset 0)", REC_MAGIC);
        return -1;
    }
    DWORD version = get_be32(p + REC_VERSION_OFS);
    if (version > REC_VERSION) {
        snprintf(msg, msgsize, "format version %lu, newer than version %d that this radarsim reads",
                 (unsigned long)version, REC_VERSION);
        return -1;
    }
    if (version == 0) {
        snprintf(msg, msgsize, "format version 0 at byte offset %d is not valid", REC_VERSION_OFS);
        return -1;
    }
    return 0;
}

int OpenRecording(REC_READER* rd, const char* path, char* msg, size_t msgsize)
{
    // f stays null and pieces 0 until the open succeeds, so CloseRecording does nothing on a
    // reader that failed early.
    memset(rd, 0, sizeof *rd);
    // O_NONBLOCK: opening a FIFO would wait for a writer. The check follows
    // the open, on what was opened, so a file swapped in between is seen.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        snprintf(msg, msgsize, "cannot open: %s", strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(msg, msgsize, "not a regular file");
        close(fd);
        return -1;
    }
    // Once this succeeds the stream owns fd, and CloseRecording closes both; on failure fd must
    // still be closed by hand.
    rd->f = fdopen(fd, "rb");
    if (rd->f == nullptr) {
        snprintf(msg, msgsize, "cannot open: %s", strerror(errno));
        close(fd);
        return -1;
    }
    BYTE head[REC_HEADER_SIZE];
    size_t n = fread(head, 1, sizeof head, rd->f);
    if (CheckRecordingHeader(head, n, msg, msgsize) != 0) {
        CloseRecording(rd);
        return -1;
    }
    rd->offset = REC_HEADER_SIZE;
    return 0;
}

REC_RESULT NextPiece(REC_READER* rd, uint64_t* t_us, DWORD* len, BYTE* buf, char* msg,
                     size_t msgsize)
{
    BYTE head[REC_PIECE_HEAD];
    size_t n = fread(head, 1, sizeof head, rd->f);
    // Only an end of file exactly between two pieces is a clean end; a read error without a byte
    // falls through to REC_BROKEN.
    if (n == 0 && feof(rd->f))
        return REC_END;
    if (n < sizeof head) {
        snprintf(msg, msgsize, "truncated piece head at byte offset %lld: %zu of %d bytes",
                 rd->offset, n, REC_PIECE_HEAD);
        return REC_BROKEN;
    }
    uint64_t t = GetBe64(head + REC_PIECE_TIME_OFS);
    DWORD l = get_be32(head + REC_PIECE_LEN_OFS);
    // Tested before the bytes are read, since buf has room for REC_PIECE_MAX only: 1048576 passes,
    // 1048577 does not.
    if (l == 0 || l > (DWORD)REC_PIECE_MAX) {
        snprintf(msg, msgsize, "damaged piece length %lu at byte offset %lld", (unsigned long)l,
                 rd->offset + REC_PIECE_LEN_OFS);
        return REC_BROKEN;
    }
    // Equal times pass. ReplayPass subtracts neighbouring times unsigned, so a step back would
    // wrap to a huge gap.
    if (rd->pieces > 0 && t < rd->last_t_us) {
        snprintf(msg, msgsize, "damaged piece time at byte offset %lld: before the piece ahead of it",
                 rd->offset + REC_PIECE_TIME_OFS);
        return REC_BROKEN;
    }
    n = fread(buf, 1, l, rd->f);
    if (n < l) {
        snprintf(msg, msgsize, "truncated piece at byte offset %lld: %zu of %lu bytes",
                 rd->offset, n, (unsigned long)l);
        return REC_BROKEN;
    }
    // The reader moves on only after a whole piece, so messages name the start of the broken one.
    // A first piece of 100 bytes takes offset from 12 to 124.
    rd->offset += REC_PIECE_HEAD + (long long)l;
    rd->last_t_us = t;
    rd->pieces++;
    *t_us = t;
    *len = l;
    return REC_PIECE;
}

void CloseRecording(REC_READER* rd)
{
    if (rd->f != nullptr)
        fclose(rd->f);
    rd->f = nullptr;
}

uint64_t ReplayGapUs(uint64_t gap_us)
{
    // 600 s are 600000000 us, so a recorded pause of 900 s is replayed as 600 s.
    const uint64_t max_us = (uint64_t)REPLAY_GAP_MAX_S * 1000000u;
    return gap_us < max_us ? gap_us : max_us;
}

uint64_t ScaledWaitUs(uint64_t recorded_us, double speed)
{
    double us = (double)recorded_us / speed;
    // Tested before the conversion: a double beyond the integer's range
    // does not convert (nor does a NaN, which fails the test).
    if (!(us < (double)REPLAY_WAIT_MAX_US))
        return REPLAY_WAIT_MAX_US;
    // The fraction is dropped: 10 us at speed 4 gives 2.5, returned as 2.
    return (uint64_t)us;
}
