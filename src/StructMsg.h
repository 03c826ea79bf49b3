// Records exchanged with the radar data server.
//
// Every record starts with its own length and carries its numbers as
// big-endian 32-bit words; text fields travel NUL-terminated and zero-filled
// to their width. A record in memory holds host-order values. Send and
// receive build or decode a byte image field by field, so the layout in
// memory is never put on the wire directly.
//
// All traffic goes through the process-wide socket pSock. The argument s of
// every send and receive is passed on as the descriptor of SOCK::read and
// SOCK::write: -1 means the socket's own descriptor.
#ifndef STRUCTMSG_H
#define STRUCTMSG_H

#include <cstddef>

#include "StructMsg-offsets.h"
#include "common.h"
#include "wintype.h"

class SOCK;

// The one connection that the record operations use. Owned by the program
// that sets it; the records only borrow it.
extern SOCK* pSock;

// Ahead of every data frame.
typedef struct HEADER_Tag {
    DWORD size;    // 12
    DWORD CntCadr; // the sender's frame count
    DWORD UTime;   // the sender's time stamp

    int Send_HEADER_Struct(int s);
    int Recv_HEADER_Struct(int s);
    // Sets size and builds the 12-byte wire image at img, as
    // Send_HEADER_Struct sends it; for a sender that writes a whole data
    // frame (signature, header and body) at once. Returns the image's size.
    int Build_HEADER_Image(BYTE* img);
} HEADER;


// The server's description of the data that follows.
typedef struct INIT_DC_Tag {
    DWORD size;            // 112
    DWORD HTotal;          // heights per moment block and channel
    DWORD G_min;           // lowest gate
    DWORD G_bin;           // gate length, metres
    DWORD SizeFFT;         // points of a spectrum
    DWORD MaxVel;          // 0.01 m/s
    DWORD MaxVar;          // 0.01 m/s, full scale of the variance samples
    DWORD NAvrg;           // number of averages
    DWORD DTime;           // dwell time, microseconds
    int MinSNR;            // 0.01 dB, offset of the intensity samples
    int dBZconst;          // 0.01 dBZ
    DWORD_UNION Flags;     // b0: two receiver channels
    char strRealTime[63];  // server time as text
    signed char att_val;   // attenuation in force, dB

    int Send_INIT_DC_Struct(int s);
    int Recv_INIT_DC_Struct(int s);
} INIT_DC;


// A data client's registration and request; echoed by the server with its
// grant.
typedef struct REGISTER_DC_Tag {
    DWORD size;    // 108
    char Name[64];
    char Pass[32]; // plain text, as the protocol has it
    DWORD PIVDR;   // request bits, see the accessors
    DWORD HRaw;    // height of the raw spectrum

    int Send_REGISTER_DC_Struct(int s);
    int Recv_REGISTER_DC_Struct(int s);

    // An argument of -1 reads; any other writes. Privelege holds bits 0-1,
    // the others one bit each: Intensity 2, Velocity 3, Variance 4,
    // Spectrum 5.
    int Privelege(int Priv);
    int Intensity(int Int);
    int Velocity(int Vel);
    int Variance(int Var);
    int Spectrum(int Raw);
} REGISTER_DC;


// A control client's registration; the one record of variable length:
// 112 bytes plus 4 for each used entry of LogInd.

typedef struct REGISTER_CC_Tag {
    DWORD size; // 112 + 4 * LogCnt
    char Name[64];
    char Pass[32];
    int Priv;
    DWORD Ctrl;
    int LogCnt;
    int LogInd[REGISTER_CC_MAXLOG];

    int Send_REGISTER_CC_Struct(int s);
    int Recv_REGISTER_CC_Struct(int s);
} REGISTER_CC;


// The status block, the last 68 bytes of every frame body. Unlike the
// records it is little-endian and lies at any offset of the frame buffer, so
// it is never accessed through a pointer to this structure: its fields are
// decoded from and encoded into the buffer with the helpers below.
typedef struct SRVINET_Tag {
    DWORD frm;
    int32_t Tm; // seconds since the Unix epoch, always 32 bits on the wire
    float TPow;
    float NPw1;
    float NPw2;
    float CPw1;
    float CPw2;
    DWORD PS_Err;
    DWORD RC_Err;
    DWORD TR_Err;
    DWORD dwSTAT;
    DWORD dwGRST;
    float AzmPos;
    float AzmVel;
    float ElvPos;
    float ElvVel;
    float NorthP;
} SRVINET;


// Decodes the 68 bytes at p into *si, and encodes *si into the 68 bytes at p.
void Get_SRVINET(SRVINET* si, const BYTE* p);
void Put_SRVINET(BYTE* p, const SRVINET* si);

// Decodes the fields of a REGISTER_DC image of REGISTER_DC_SIZE bytes at p
// into *rd: Name and Pass as texts cut at their last byte when they hold no
// NUL, the rest zero; PIVDR and HRaw from big-endian. size is left alone.
// The receive operation and a server that reads a registration itself
// decode it alike.
void Get_REGISTER_DC(REGISTER_DC* rd, const BYTE* p);

// The records in memory have the fields of their wire images at the same
// offsets, and the same sizes.
static_assert(offsetof(HEADER, CntCadr) == HEADER_CNTCADR && offsetof(HEADER, UTime) == HEADER_UTIME &&
                  sizeof(HEADER) == HEADER_SIZE,
              "HEADER layout");
static_assert(offsetof(INIT_DC, HTotal) == INIT_DC_HTOTAL && offsetof(INIT_DC, G_min) == INIT_DC_G_MIN &&
                  offsetof(INIT_DC, G_bin) == INIT_DC_G_BIN && offsetof(INIT_DC, SizeFFT) == INIT_DC_SIZEFFT &&
                  offsetof(INIT_DC, MaxVel) == INIT_DC_MAXVEL && offsetof(INIT_DC, MaxVar) == INIT_DC_MAXVAR &&
                  offsetof(INIT_DC, NAvrg) == INIT_DC_NAVRG && offsetof(INIT_DC, DTime) == INIT_DC_DTIME &&
                  offsetof(INIT_DC, MinSNR) == INIT_DC_MINSNR &&
                  offsetof(INIT_DC, dBZconst) == INIT_DC_DBZCONST && offsetof(INIT_DC, Flags) == INIT_DC_FLAGS &&
                  offsetof(INIT_DC, strRealTime) == INIT_DC_STRREALTIME &&
                  sizeof(INIT_DC::strRealTime) == INIT_DC_STRREALTIME_WIDTH &&
                  offsetof(INIT_DC, att_val) == INIT_DC_ATT_VAL && sizeof(INIT_DC) == INIT_DC_SIZE,
              "INIT_DC layout");
static_assert(offsetof(REGISTER_DC, Name) == REGISTER_DC_NAME &&
                  sizeof(REGISTER_DC::Name) == REGISTER_DC_NAME_WIDTH &&
                  offsetof(REGISTER_DC, Pass) == REGISTER_DC_PASS &&
                  sizeof(REGISTER_DC::Pass) == REGISTER_DC_PASS_WIDTH &&
                  offsetof(REGISTER_DC, PIVDR) == REGISTER_DC_PIVDR &&
                  offsetof(REGISTER_DC, HRaw) == REGISTER_DC_HRAW && sizeof(REGISTER_DC) == REGISTER_DC_SIZE,
              "REGISTER_DC layout");
static_assert(offsetof(REGISTER_CC, Name) == REGISTER_CC_NAME &&
                  sizeof(REGISTER_CC::Name) == REGISTER_CC_NAME_WIDTH &&
                  offsetof(REGISTER_CC, Pass) == REGISTER_CC_PASS &&
                  sizeof(REGISTER_CC::Pass) == REGISTER_CC_PASS_WIDTH &&
                  offsetof(REGISTER_CC, Priv) == REGISTER_CC_PRIV && offsetof(REGISTER_CC, Ctrl) == REGISTER_CC_CTRL &&
                  offsetof(REGISTER_CC, LogCnt) == REGISTER_CC_LOGCNT &&
                  offsetof(REGISTER_CC, LogInd) == REGISTER_CC_LOGIND && sizeof(REGISTER_CC) == REGISTER_CC_SIZE,
              "REGISTER_CC layout");
static_assert(offsetof(SRVINET, Tm) == SRVINET_TM && offsetof(SRVINET, TPow) == SRVINET_TPOW &&
                  offsetof(SRVINET, NPw1) == SRVINET_NPW1 && offsetof(SRVINET, NPw2) == SRVINET_NPW2 &&
                  offsetof(SRVINET, CPw1) == SRVINET_CPW1 && offsetof(SRVINET, CPw2) == SRVINET_CPW2 &&
                  offsetof(SRVINET, PS_Err) == SRVINET_PS_ERR && offsetof(SRVINET, RC_Err) == SRVINET_RC_ERR &&
                  offsetof(SRVINET, TR_Err) == SRVINET_TR_ERR && offsetof(SRVINET, dwSTAT) == SRVINET_DWSTAT &&
                  offsetof(SRVINET, dwGRST) == SRVINET_DWGRST && offsetof(SRVINET, AzmPos) == SRVINET_AZMPOS &&
                  offsetof(SRVINET, AzmVel) == SRVINET_AZMVEL && offsetof(SRVINET, ElvPos) == SRVINET_ELVPOS &&
                  offsetof(SRVINET, ElvVel) == SRVINET_ELVVEL && offsetof(SRVINET, NorthP) == SRVINET_NORTHP &&
                  sizeof(SRVINET) == SRVINET_SIZE,
              "SRVINET layout");

#endif
