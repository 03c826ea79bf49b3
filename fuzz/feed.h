// Helpers shared by the record harnesses and the seed generator: a stream
// socket pair that carries a byte image to a receive operation, and the
// capture of what a send operation writes.
#ifndef FUZZ_FEED_H
#define FUZZ_FEED_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The two ends of a local stream socket pair: the harness writes into
// writer, the record operation reads from reader.
struct FEED {
    int writer;
    int reader;
};

// Makes the process-wide pSock point at a SOCK of its own (once), so that
// the record operations have an object to call; every transfer then names
// its descriptor explicitly through nsid.
void FeedEnsureSock();

// Opens a pair, writes the n bytes at data into it and shuts the writing
// side, so that the reader sees exactly those bytes and then the end of the
// stream. Returns 0, or -1 when the pair cannot be made or the bytes do not
// fit the socket's buffer.
int FeedOpen(FEED* f, const uint8_t* data, size_t n);

// Reads what is still in the stream, up to its end; returns the count.
size_t FeedDrain(FEED* f);

void FeedClose(FEED* f);

// Opens a pair and leaves both ends open; FeedReadAll then shuts the
// writing end and returns everything that arrived at the reading end.
int FeedPairOpen(FEED* f);
std::vector<uint8_t> FeedReadAll(FEED* f);

// Calls send(fd) with fd the writing end of a fresh pair and returns the
// bytes that came out at the other end. Traps if the send fails: the seed
// corpus must not silently lose a record.
template <typename SendFn> std::vector<uint8_t> FeedCapture(SendFn send)
{
    FEED f;
    if (FeedPairOpen(&f) != 0)
        __builtin_trap();
    if (send(f.writer) != 0)
        __builtin_trap();
    std::vector<uint8_t> out = FeedReadAll(&f);
    FeedClose(&f);
    return out;
}

#endif
