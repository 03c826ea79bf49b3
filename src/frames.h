// Frame layout and moment scaling: the client's program-wide records and
// receive buffer, the initialization sequence that describes the frames,
// the layout pointers into Buf, and the scaling of the intensity and
// variance values.
//
// The program-wide objects below are zero at start and live until exit. The
// frame layout pointers point into Buf, which holds the frame body from its
// first byte on; the typed 16-bit and 32-bit pointers only mark where a block
// begins, every value is decoded byte by byte through the byte pointers.
#ifndef FRAMES_H
#define FRAMES_H

#include "StructMsg.h"
#include "protocol.h"
#include "wintype.h"

enum {
    BUF_SIZE = CLIENT_BUF_SIZE,       // receive buffer: answer text, signatures, frame bodies
    MAX_HEIGHTS = CLIENT_MAX_HEIGHTS, // heights per channel that the averaging keeps
    MAX_CHANNELS = 2
};

extern REGISTER_DC RDC; // the request, later the server's latest echo
extern INIT_DC IC;      // the server's latest parameter block
extern HEADER HDR;      // header of the latest data frame
extern char Buf[BUF_SIZE];

extern WORD* pwI;
extern BYTE* pbI;
extern WORD* pwV;
extern BYTE* pbV;
extern WORD* pwD;
extern BYTE* pbD;
extern DWORD* pdwR;
extern BYTE* pbR;
extern BYTE* pSI; // the status block, little-endian, at any offset of Buf

// Receives and prints an initialization sequence; returns the frame body
// length, or -1.
int InitializationClient();

// Sets the layout pointers from IC and the echo in RDC and returns the frame
// body length. A block with IC.HTotal above MAX_HEIGHTS, or a body longer
// than BUF_SIZE, is refused with one line on standard output: -1, and the
// pointers stay as they were.
int SetFrameLayout();

// Bit b0 of IC.Flags: 1 with two receiver channels (dual polarization).
int DualPolarization();
// 1 when the latest echo grants both moments the averaging reads, intensity
// and variance; without them the frame body holds no level to act on.
int LevelMomentsGranted();

float GetI(int h); // intensity of value index h, dB
float GetD(int h); // variance of value index h, m/s
float NoiseFloor(); // IC.MinSNR / 100: GetI of a raw 0, the threshold of signal

#endif
