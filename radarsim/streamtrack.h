// Following the server's side of the data-client dialogue byte by byte, the
// way a data client reads it, to know where each part of the stream lies:
// the answer text, the registration echoes, the parameter blocks, the
// signatures and the frame bodies. The recorder uses it to leave the
// client's password out of a recording (every echo of the registration
// carries it), the replay to find where the signature loop begins and
// whether the stream ends with "TRMNT...".
#ifndef RADARSIM_STREAMTRACK_H
#define RADARSIM_STREAMTRACK_H

#include <cstddef>
#include <cstdint>

#include "StructMsg.h"
#include "wintype.h"

enum TRACK_PART {
    TP_ANSWER,    // NUL-terminated text, at most TRACK_ANSWER_MAX bytes
    TP_ECHO,      // a REGISTER_DC record
    TP_INIT,      // an INIT_DC record
    TP_HEADER,    // a HEADER record
    TP_SIGNATURE, // 8 bytes
    TP_BODY,      // a frame body of the current layout's length
    TP_OPAQUE     // the stream no longer follows the dialogue: the rest is not looked at
};

enum { TRACK_ANSWER_MAX = 8192 }; // what a data client reads of the answer text

struct STREAM_TRACK {
    TRACK_PART part;
    uint64_t pos;         // bytes of the stream followed so far
    uint64_t part_pos;    // bytes of the current part so far
    uint64_t part_len;    // its length; for a record known once its size has arrived
    BYTE image[INIT_DC_SIZE]; // the current record or signature, zero beyond what arrived
    int in_param;         // the echo being read belongs to a parameter block
    DWORD htotal;         // from the latest parameter block
    DWORD size_fft;
    DWORD flags;
    uint64_t body_len;    // 0 until a parameter block and its echo have arrived
    uint64_t loop_start;  // stream offset of the first signature; 0 until known
    uint64_t trmnt_pos;   // stream offset of the latest "TRMNT..."
    uint64_t trmnt_end;   // and of the byte after it; 0 when none has come
    uint64_t lost_at;     // TP_OPAQUE: stream offset of the part that could not be followed
    uint64_t whole_end;   // stream offset after the last whole part before a signature:
                          // what lies behind it is no whole record (yet)
};

void StartTrack(STREAM_TRACK* t);

// Follows n bytes of the server's stream and sets every byte of a
// registration echo's password field in data to zero. Returns how many of
// the n bytes, from the first, lie before the point where the stream left
// the dialogue (all n while it keeps step): past that point an echo and
// its password can no longer be told from the rest, so those bytes must
// not be recorded.
size_t TrackServerBytes(STREAM_TRACK* t, BYTE* data, size_t n);

// The length of a frame body as a data client computes it from the latest
// parameter block and echo: moment blocks, spectrum and the status block.
uint64_t TrackedBodyLength(DWORD htotal, DWORD size_fft, DWORD flags, DWORD pivdr);

#endif
