// What a receive operation must do with a given byte stream, worked out from
// the framing rule alone: the announced size is limited to the record's own
// size, an announcement of 4 bytes or less fails after the size, a stream
// that ends early fails, and fields beyond the announced size read as zero.
// The record harnesses compare each receive with this.
#ifndef FUZZ_ORACLE_H
#define FUZZ_ORACLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byteorder.h"

// A broken property is a finding: print it and abort, so that libFuzzer
// saves the input.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond);    \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

// A value that a receive never produces by itself: the members are set to it
// before the call to see which ones the call changed.
const DWORD UNTOUCHED = 0xA5A5A5A5u;

struct RECV_EXPECT {
    int result;      // 0 or -1
    size_t consumed; // bytes the receive takes from the stream
    bool sized;      // the first read succeeded, so size has been set
    DWORD limited;   // the announced size limited to the record size
    BYTE image[8192]; // the record as the fields must be decoded from it
};

// N is the record's own size (at most 8192).
static inline void ExpectRecv(RECV_EXPECT* e, const uint8_t* data, size_t size, DWORD N)
{
    memset(e->image, 0, sizeof e->image);
    e->sized = false;
    e->limited = 0;
    if (size < 4) {
        e->result = -1;
        e->consumed = size;
        return;
    }
    DWORD announced = get_be32(data);
    DWORD n = announced > N ? N : announced;
    e->sized = true;
    e->limited = n;
    if (n <= 4) {
        e->result = -1;
        e->consumed = 4;
        return;
    }
    if (size < n) {
        e->result = -1;
        e->consumed = size;
        return;
    }
    e->result = 0;
    e->consumed = n;
    memcpy(e->image, data, n);
}

// A received text member of the given width must end in a NUL within its
// width and hold the sent text up to its NUL; a sent text that fills the
// whole width may be cut at the field's last byte. fill: the sent field has
// no NUL at all. full: the member may keep all width bytes without a NUL
// (strRealTime, whose users bound it by its width).
static inline bool TextMatches(const char* member, const BYTE* field, size_t width, bool full,
                               bool* fill)
{
    size_t sent = strnlen((const char*)field, width);
    size_t got = strnlen(member, width);
    *fill = sent == width;
    if (got == width && !full)
        return false;
    if (memcmp(member, field, got) != 0)
        return false;
    return got == sent || (sent == width && got == width - 1);
}

#endif
