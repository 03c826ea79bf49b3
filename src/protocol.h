// Facts of the data-client dialogue beside the record layouts of
// StructMsg-offsets.h: the signatures, the limits of the registration's
// texts, the client's limits and the length of a frame body. The client, radarsim and its
// follower of a recorded stream all take them from here, so that a
// simulator or a recorder never disagrees with the client.
#ifndef PROTOCOL_H
#define PROTOCOL_H

#include <cstdint>

#include "StructMsg-offsets.h"

// Every message of the dialogue starts with 8 bytes of text, no NUL.
enum { SIG_LEN = 8 };
inline constexpr char SIG_CLIENT[] = "CLIENT.."; // the client's, ahead of its registration
inline constexpr char SIG_PARAM[] = "PARAM...";  // a parameter block and its echo
inline constexpr char SIG_RDATA[] = "RDATA...";  // a data frame: HEADER and body
inline constexpr char SIG_SSPND[] = "SSPND...";  // transmission suspended
inline constexpr char SIG_TRMNT[] = "TRMNT...";  // transmission terminated
static_assert(sizeof SIG_CLIENT == SIG_LEN + 1 && sizeof SIG_PARAM == SIG_LEN + 1 &&
                  sizeof SIG_RDATA == SIG_LEN + 1 && sizeof SIG_SSPND == SIG_LEN + 1 &&
                  sizeof SIG_TRMNT == SIG_LEN + 1,
              "signatures of 8 characters");

// Characters of the registration's name and password: their fields hold
// the text and its NUL.
enum {
    REGISTER_NAME_MAX = REGISTER_DC_NAME_WIDTH - 1,
    REGISTER_PASS_MAX = REGISTER_DC_PASS_WIDTH - 1
};

// What the client takes, which a server must keep within: a frame body
// (like the answer text and a signature) fits its receive buffer, and its
// averaging keeps so many heights per channel.
enum {
    CLIENT_BUF_SIZE = 16384,
    CLIENT_MAX_HEIGHTS = 512
};

// Bit 0 of INIT_DC's Flags: two receiver channels.
inline constexpr uint32_t INIT_DC_FLAG_DUAL = 1u;

// The parts of a frame body, in bytes: the moment blocks (each of one value
// per height and channel), the raw spectrum of the height asked for (one
// per channel), and the status block at the end.
struct FRAME_BODY {
    uint64_t block;            // one moment block
    uint64_t moments;          // all moment blocks present
    uint64_t spectrum_channel; // the spectrum of one channel
    uint64_t spectrum;         // the spectrum block, when present
    uint64_t length;           // the whole body, status block included
};

// The body's parts from the parameter block (heights, spectrum points, two
// channels or one) and the grant: narrow (a privilege other than 0) sends
// 1-byte values, else 2-byte moments and 4-byte spectrum values; moments
// counts intensity, velocity and variance present (0 to 3); spectrum 0 or
// 1. 64-bit arithmetic: a server's 32-bit counts cannot overflow here.
inline FRAME_BODY FrameBody(uint64_t htotal, uint64_t size_fft, int dual, int narrow, int moments,
                            int spectrum)
{
    uint64_t channels = dual ? 2 : 1;
    uint64_t size_mu = narrow ? 1 : 2;
    uint64_t size_su = narrow ? 1 : 4;
    FRAME_BODY b;
    b.block = htotal * size_mu * channels;
    b.moments = (uint64_t)moments * b.block;
    b.spectrum_channel = size_fft * size_su;
    b.spectrum = (uint64_t)spectrum * b.spectrum_channel * channels;
    b.length = b.moments + b.spectrum + SRVINET_SIZE;
    return b;
}

#endif
