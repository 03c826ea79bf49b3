// A small recorded session of the radar data server, kept as its pieces so
// that a test knows what the client has received when the stream stops at a
// given byte, and how the client must end then.
#ifndef FAULT_SESSION_H
#define FAULT_SESSION_H

#include <cstddef>
#include <string>
#include <vector>

enum PieceKind { ANSWER, ECHO, SIGNATURE, HEADER_REC, BODY, INIT_REC, REGDC_REC };

struct Piece {
    PieceKind kind;
    std::string bytes;
};

// Frame body length of the session: one channel, 16-bit values, intensity
// and variance of 6 heights (2 blocks of 12 bytes), and the 68-byte status
// block.
const int SESSION_BODY = 2 * 6 * 2 + 68;

// Everything the server sends after the client's registration: the answer,
// the echo, "PARAM..." with its two records, a frame, "SSPND...", a second
// "PARAM..." (attenuation 10), a frame and "TRMNT...".
std::vector<Piece> SmallSession();
std::string Join(const std::vector<Piece>& pieces);

// How the client must end when the stream stops after `delivered` bytes.
struct Ending {
    bool report;          // false: the silent exit before the loop
    int len;              // "Data: " of the end report
    int rc;               // "RetCode: " of the end report
    std::string failure;  // the failed initialization's own line, or empty
};

Ending ExpectedEnding(const std::vector<Piece>& pieces, size_t delivered);

#endif
