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

enum { HEADER_SIZE = 12 };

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

enum { INIT_DC_SIZE = 112 };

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

enum { REGISTER_DC_SIZE = 108 };

// A control client's registration; the one record of variable length:
// 112 bytes plus 4 for each used entry of LogInd.
enum { REGISTER_CC_MAXLOG = 1024 };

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

enum { REGISTER_CC_HEAD = 112, REGISTER_CC_SIZE = 112 + 4 * REGISTER_CC_MAXLOG };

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

// Byte offsets of the status block's fields.
enum {
    SRVINET_FRM = 0,
    SRVINET_TM = 4,
    SRVINET_TPOW = 8,
    SRVINET_NPW1 = 12,
    SRVINET_NPW2 = 16,
    SRVINET_CPW1 = 20,
    SRVINET_CPW2 = 24,
    SRVINET_PS_ERR = 28,
    SRVINET_RC_ERR = 32,
    SRVINET_TR_ERR = 36,
    SRVINET_DWSTAT = 40,
    SRVINET_DWGRST = 44,
    SRVINET_AZMPOS = 48,
    SRVINET_AZMVEL = 52,
    SRVINET_ELVPOS = 56,
    SRVINET_ELVVEL = 60,
    SRVINET_NORTHP = 64,
    SRVINET_SIZE = 68
};

// Decodes the 68 bytes at p into *si, and encodes *si into the 68 bytes at p.
void Get_SRVINET(SRVINET* si, const BYTE* p);
void Put_SRVINET(BYTE* p, const SRVINET* si);

#endif
