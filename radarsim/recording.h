// Recordings of a radar data server's stream: what radarsim --relay --record
// writes and radarsim --replay serves.
//
// The file is a header and then pieces, everything big-endian like the
// protocol records:
//
//   header, 12 bytes:  0  8  magic text "RADARREC"
//                      8  4  format version (1)
//   piece, 12 + n:     0  8  arrival time, microseconds since the recording began
//                      8  4  n, the number of bytes that follow (1 to REC_PIECE_MAX)
//                     12  n  the bytes as the server sent them
//
// Each piece is written with one call, so a relay that dies loses at most the
// piece in flight; a reader takes the file up to its last whole piece.
#ifndef RADARSIM_RECORDING_H
#define RADARSIM_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "wintype.h"

inline constexpr char REC_MAGIC[] = "RADARREC"; // 8 characters, no NUL in the file

enum {
    REC_MAGIC_LEN = 8,
    REC_VERSION_OFS = 8,
    REC_HEADER_SIZE = 12,
    REC_PIECE_TIME_OFS = 0,
    REC_PIECE_LEN_OFS = 8,
    REC_PIECE_HEAD = 12,
    REC_VERSION = 1,
    REC_PIECE_MAX = 1 << 20 // far above one receive of the relay
};

static_assert(REC_VERSION_OFS == REC_MAGIC_LEN, "the version follows the magic text");
static_assert(REC_HEADER_SIZE == REC_VERSION_OFS + 4, "header: magic text and version");
static_assert(REC_PIECE_HEAD == REC_PIECE_LEN_OFS + 4, "piece head: time and length");
static_assert(sizeof REC_MAGIC == REC_MAGIC_LEN + 1, "magic text of 8 characters");

// ---- writing -------------------------------------------------------------------

// The 12 header bytes of a new recording.
void BuildRecordingHeader(BYTE* out);

// The 12 bytes that precede a piece of len bytes that arrived at t_us.
void BuildPieceHead(BYTE* out, uint64_t t_us, DWORD len);

// Creates path as a new recording, mode 0600, and writes its header. An
// existing file is never opened: it fails with EEXIST. Returns the descriptor, or -1 with errno.
int CreateRecording(const char* path);

// Appends one piece with a single write; 0, or -1 with errno. A piece that
// was written only in part is cut off again, so that the file ends with its
// last whole piece.
int AppendPiece(int fd, uint64_t t_us, const BYTE* data, DWORD len);

// ---- reading -------------------------------------------------------------------

enum REC_RESULT {
    REC_PIECE = 1, // a whole piece was read
    REC_END = 0,   // the file ends after the last whole piece
    REC_BROKEN = -1 // the file is refused, or ends inside a piece: see the message
};

struct REC_READER {
    FILE* f;
    long long offset;    // byte offset of the next piece
    uint64_t last_t_us;  // arrival time of the last piece read
    long long pieces;    // whole pieces read so far
};

// Opens a recording and checks its header. 0, or -1 with a message in msg
// (the file cannot be read, is not a regular file, is not a recording, or
// holds a newer version). The open never waits: a FIFO or a device under
// the name is refused, not read.
int OpenRecording(REC_READER* rd, const char* path, char* msg, size_t msgsize);

// Reads the next piece into buf (room for REC_PIECE_MAX bytes). A piece
// that is cut short, has a length of 0 or above REC_PIECE_MAX, or arrived
// before the piece ahead of it is REC_BROKEN, with a message that names the
// piece's byte offset.
REC_RESULT NextPiece(REC_READER* rd, uint64_t* t_us, DWORD* len, BYTE* buf, char* msg,
                     size_t msgsize);

void CloseRecording(REC_READER* rd);

// Checks a header image of n bytes: 0, or -1 with a message.
int CheckRecordingHeader(const BYTE* p, size_t n, char* msg, size_t msgsize);

// ---- pacing of a replay ----------------------------------------------------------

// A recorded pause between two pieces longer than this is replayed as this
// long: a damaged or strange time cannot stop the replay for good.
enum { REPLAY_GAP_MAX_S = 600 };

// The recorded gap between two pieces as the replay waits it, before the
// speed-up: at most REPLAY_GAP_MAX_S.
uint64_t ReplayGapUs(uint64_t gap_us);

// Recorded microseconds divided by speed (above 0), in whole microseconds
// and at most REPLAY_WAIT_MAX_US, so that the result always fits the
// integer it is converted to and a sum with the monotonic clock.
inline constexpr uint64_t REPLAY_WAIT_MAX_US = (uint64_t)1 << 62;
uint64_t ScaledWaitUs(uint64_t recorded_us, double speed);

#endif
