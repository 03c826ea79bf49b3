// Send and receive of the protocol records, and the status block's decoding.
//
// Each record is built into, or decoded from, a byte image at the offsets of
// its field table: numbers big-endian, texts NUL-terminated and zero-filled
// to their width. A receiver reads the announced size, limits it to its own
// size and reads the rest; a surplus stays in the stream for the next read.

#include "StructMsg.h"

#include <cstring>

#include "byteorder.h"
#include "sock.h"

SOCK* pSock = nullptr;

namespace {

// SOCK transfers take char buffers; the images are bytes.
char* Chars(BYTE* p)
{
    return reinterpret_cast<char*>(p);
}

const char* Chars(const BYTE* p)
{
    return reinterpret_cast<const char*>(p);
}

// A text field on the wire: the text up to its NUL, at most width bytes,
// the rest of the field zero.
void PutText(BYTE* p, const char* text, size_t width)
{
    size_t n = strnlen(text, width);
    memcpy(p, text, n);
    memset(p + n, 0, width - n);
}

// A received text field: the text up to its NUL, the rest zero. A field
// without a NUL is cut at its last byte, so the member is always a text.
void GetText(char* text, const BYTE* p, size_t width)
{
    size_t n = strnlen(Chars(p), width);
    if (n == width)
        n = width - 1;
    memcpy(text, p, n);
    memset(text + n, 0, width - n);
}

// Writes the whole image; 0 when a positive count went out.
int SendImage(const BYTE* img, DWORD size, int s)
{
    if (pSock == nullptr)
        return -1;
    return pSock->write(Chars(img), (int)size, 0, s) > 0 ? 0 : -1;
}

// First read of a record: the 4-byte size into img. Returns the announced
// size, taken as unsigned and limited to own, or -1 when the read failed.
int RecvSize(BYTE* img, DWORD own, int s)
{
    if (pSock == nullptr || pSock->read(Chars(img) + RECORD_SIZE_OFFSET, RECORD_SIZE_WIDTH, 0, s) <= 0)
        return -1;
    DWORD n = get_be32(img + RECORD_SIZE_OFFSET);
    return (int)(n > own ? own : n);
}

// Second read: the rest of a record of n bytes into img from offset 4. A
// size of 4 or less leaves nothing to read, and the read then fails.
int RecvRest(BYTE* img, int n, int s)
{
    return pSock->read(Chars(img) + RECORD_SIZE_WIDTH, n - RECORD_SIZE_WIDTH, 0, s) > 0 ? 0 : -1;
}

// Bit n of PIVDR through an accessor: -1 reads, non-zero sets, 0 clears.
int PivdrBit(DWORD& pivdr, int n, int arg)
{
    DWORD mask = (DWORD)1 << n;
    if (arg == -1)
        return (pivdr & mask) ? 1 : 0;
    if (arg != 0) {
        pivdr |= mask;
        return 1;
    }
    pivdr &= ~mask;
    return 0;
}

} // namespace

// ---- HEADER ------------------------------------------------------------------

int HEADER_Tag::Build_HEADER_Image(BYTE* img)
{
    size = HEADER_SIZE;
    put_be32(img + RECORD_SIZE_OFFSET, size);
    put_be32(img + HEADER_CNTCADR, CntCadr);
    put_be32(img + HEADER_UTIME, UTime);
    return HEADER_SIZE;
}

int HEADER_Tag::Send_HEADER_Struct(int s)
{
    BYTE img[HEADER_SIZE];
    return SendImage(img, (DWORD)Build_HEADER_Image(img), s);
}

int HEADER_Tag::Recv_HEADER_Struct(int s)
{
    BYTE img[HEADER_SIZE] = {};
    int n = RecvSize(img, HEADER_SIZE, s);
    if (n < 0)
        return -1;
    size = HEADER_SIZE;
    if (RecvRest(img, n, s) < 0)
        return -1;
    CntCadr = get_be32(img + HEADER_CNTCADR);
    UTime = get_be32(img + HEADER_UTIME);
    return 0;
}

// ---- INIT_DC -----------------------------------------------------------------

int INIT_DC_Tag::Send_INIT_DC_Struct(int s)
{
    BYTE img[INIT_DC_SIZE];
    size = INIT_DC_SIZE;
    put_be32(img + RECORD_SIZE_OFFSET, size);
    put_be32(img + INIT_DC_HTOTAL, HTotal);
    put_be32(img + INIT_DC_G_MIN, G_min);
    put_be32(img + INIT_DC_G_BIN, G_bin);
    put_be32(img + INIT_DC_SIZEFFT, SizeFFT);
    put_be32(img + INIT_DC_MAXVEL, MaxVel);
    put_be32(img + INIT_DC_MAXVAR, MaxVar);
    put_be32(img + INIT_DC_NAVRG, NAvrg);
    put_be32(img + INIT_DC_DTIME, DTime);
    put_be32s(img + INIT_DC_MINSNR, MinSNR);
    put_be32s(img + INIT_DC_DBZCONST, dBZconst);
    put_be32(img + INIT_DC_FLAGS, Flags.dw);
    PutText(img + INIT_DC_STRREALTIME, strRealTime, sizeof strRealTime);
    img[INIT_DC_ATT_VAL] = (BYTE)att_val;
    return SendImage(img, size, s);
}

int INIT_DC_Tag::Recv_INIT_DC_Struct(int s)
{
    BYTE img[INIT_DC_SIZE] = {};
    int n = RecvSize(img, INIT_DC_SIZE, s);
    if (n < 0)
        return -1;
    size = INIT_DC_SIZE;
    if (RecvRest(img, n, s) < 0)
        return -1;
    HTotal = get_be32(img + INIT_DC_HTOTAL);
    G_min = get_be32(img + INIT_DC_G_MIN);
    G_bin = get_be32(img + INIT_DC_G_BIN);
    SizeFFT = get_be32(img + INIT_DC_SIZEFFT);
    MaxVel = get_be32(img + INIT_DC_MAXVEL);
    MaxVar = get_be32(img + INIT_DC_MAXVAR);
    NAvrg = get_be32(img + INIT_DC_NAVRG);
    DTime = get_be32(img + INIT_DC_DTIME);
    MinSNR = get_be32s(img + INIT_DC_MINSNR);
    dBZconst = get_be32s(img + INIT_DC_DBZCONST);
    Flags.dw = get_be32(img + INIT_DC_FLAGS);
    // strRealTime is taken as it came; without a NUL of its own it is cut at
    // its last byte, so that att_val, the next byte in memory, never ends it.
    memcpy(strRealTime, img + INIT_DC_STRREALTIME, sizeof strRealTime);
    if (memchr(strRealTime, '\0', sizeof strRealTime) == nullptr)
        strRealTime[sizeof strRealTime - 1] = '\0';
    att_val = (signed char)img[INIT_DC_ATT_VAL];
    return 0;
}

// ---- REGISTER_DC -------------------------------------------------------------

int REGISTER_DC_Tag::Send_REGISTER_DC_Struct(int s)
{
    BYTE img[REGISTER_DC_SIZE];
    size = REGISTER_DC_SIZE;
    put_be32(img + RECORD_SIZE_OFFSET, size);
    PutText(img + REGISTER_DC_NAME, Name, sizeof Name);
    PutText(img + REGISTER_DC_PASS, Pass, sizeof Pass);
    put_be32(img + REGISTER_DC_PIVDR, PIVDR);
    put_be32(img + REGISTER_DC_HRAW, HRaw);
    return SendImage(img, size, s);
}

int REGISTER_DC_Tag::Recv_REGISTER_DC_Struct(int s)
{
    BYTE img[REGISTER_DC_SIZE] = {};
    int n = RecvSize(img, REGISTER_DC_SIZE, s);
    if (n < 0)
        return -1;
    size = REGISTER_DC_SIZE;
    if (RecvRest(img, n, s) < 0)
        return -1;
    // The echo replaces the request: PIVDR holds the server's grant.
    Get_REGISTER_DC(this, img);
    return 0;
}

void Get_REGISTER_DC(REGISTER_DC* rd, const BYTE* p)
{
    GetText(rd->Name, p + REGISTER_DC_NAME, sizeof rd->Name);
    GetText(rd->Pass, p + REGISTER_DC_PASS, sizeof rd->Pass);
    rd->PIVDR = get_be32(p + REGISTER_DC_PIVDR);
    rd->HRaw = get_be32(p + REGISTER_DC_HRAW);
}

int REGISTER_DC_Tag::Privelege(int Priv)
{
    if (Priv == -1)
        return (int)(PIVDR & 3u);
    DWORD v = (DWORD)Priv & 3u;
    PIVDR = (PIVDR & ~3u) | v;
    return (int)v;
}

int REGISTER_DC_Tag::Intensity(int Int)
{
    return PivdrBit(PIVDR, 2, Int);
}

int REGISTER_DC_Tag::Velocity(int Vel)
{
    return PivdrBit(PIVDR, 3, Vel);
}

int REGISTER_DC_Tag::Variance(int Var)
{
    return PivdrBit(PIVDR, 4, Var);
}

int REGISTER_DC_Tag::Spectrum(int Raw)
{
    return PivdrBit(PIVDR, 5, Raw);
}

// ---- REGISTER_CC -------------------------------------------------------------

int REGISTER_CC_Tag::Send_REGISTER_CC_Struct(int s)
{
    // Only the used entries travel; a count outside the list would send
    // memory that is not part of it.
    if (LogCnt < 0 || LogCnt > REGISTER_CC_MAXLOG)
        return -1;
    BYTE img[REGISTER_CC_SIZE];
    size = (DWORD)(REGISTER_CC_HEAD + 4 * LogCnt);
    put_be32(img + RECORD_SIZE_OFFSET, size);
    PutText(img + REGISTER_CC_NAME, Name, sizeof Name);
    PutText(img + REGISTER_CC_PASS, Pass, sizeof Pass);
    put_be32s(img + REGISTER_CC_PRIV, Priv);
    put_be32(img + REGISTER_CC_CTRL, Ctrl);
    put_be32s(img + REGISTER_CC_LOGCNT, LogCnt);
    for (int i = 0; i < LogCnt; i++)
        put_be32s(img + REGISTER_CC_LOGIND + 4 * i, LogInd[i]);
    return SendImage(img, size, s);
}

// A count above the 1024 entries that the record can hold refuses the
// record: its members stay as they were, only size is set, as after a
// failed read. A negative count is kept and converts no entries.
int REGISTER_CC_Tag::Recv_REGISTER_CC_Struct(int s)
{
    BYTE img[REGISTER_CC_SIZE] = {};
    int n = RecvSize(img, REGISTER_CC_SIZE, s);
    if (n < 0)
        return -1;
    size = (DWORD)n;
    if (RecvRest(img, n, s) < 0)
        return -1;
    int cnt = get_be32s(img + REGISTER_CC_LOGCNT);
    if (cnt > REGISTER_CC_MAXLOG)
        return -1;
    GetText(Name, img + REGISTER_CC_NAME, sizeof Name);
    GetText(Pass, img + REGISTER_CC_PASS, sizeof Pass);
    Priv = get_be32s(img + REGISTER_CC_PRIV);
    Ctrl = get_be32(img + REGISTER_CC_CTRL);
    LogCnt = cnt;
    for (int i = 0; i < LogCnt; i++)
        LogInd[i] = get_be32s(img + REGISTER_CC_LOGIND + 4 * i);
    return 0;
}

// ---- SRVINET -----------------------------------------------------------------

void Get_SRVINET(SRVINET* si, const BYTE* p)
{
    si->frm = get_le32(p + SRVINET_FRM);
    si->Tm = get_le32s(p + SRVINET_TM);
    si->TPow = get_le_float(p + SRVINET_TPOW);
    si->NPw1 = get_le_float(p + SRVINET_NPW1);
    si->NPw2 = get_le_float(p + SRVINET_NPW2);
    si->CPw1 = get_le_float(p + SRVINET_CPW1);
    si->CPw2 = get_le_float(p + SRVINET_CPW2);
    si->PS_Err = get_le32(p + SRVINET_PS_ERR);
    si->RC_Err = get_le32(p + SRVINET_RC_ERR);
    si->TR_Err = get_le32(p + SRVINET_TR_ERR);
    si->dwSTAT = get_le32(p + SRVINET_DWSTAT);
    si->dwGRST = get_le32(p + SRVINET_DWGRST);
    si->AzmPos = get_le_float(p + SRVINET_AZMPOS);
    si->AzmVel = get_le_float(p + SRVINET_AZMVEL);
    si->ElvPos = get_le_float(p + SRVINET_ELVPOS);
    si->ElvVel = get_le_float(p + SRVINET_ELVVEL);
    si->NorthP = get_le_float(p + SRVINET_NORTHP);
}

void Put_SRVINET(BYTE* p, const SRVINET* si)
{
    put_le32(p + SRVINET_FRM, si->frm);
    put_le32s(p + SRVINET_TM, si->Tm);
    put_le_float(p + SRVINET_TPOW, si->TPow);
    put_le_float(p + SRVINET_NPW1, si->NPw1);
    put_le_float(p + SRVINET_NPW2, si->NPw2);
    put_le_float(p + SRVINET_CPW1, si->CPw1);
    put_le_float(p + SRVINET_CPW2, si->CPw2);
    put_le32(p + SRVINET_PS_ERR, si->PS_Err);
    put_le32(p + SRVINET_RC_ERR, si->RC_Err);
    put_le32(p + SRVINET_TR_ERR, si->TR_Err);
    put_le32(p + SRVINET_DWSTAT, si->dwSTAT);
    put_le32(p + SRVINET_DWGRST, si->dwGRST);
    put_le_float(p + SRVINET_AZMPOS, si->AzmPos);
    put_le_float(p + SRVINET_AZMVEL, si->AzmVel);
    put_le_float(p + SRVINET_ELVPOS, si->ElvPos);
    put_le_float(p + SRVINET_ELVVEL, si->ElvVel);
    put_le_float(p + SRVINET_NORTHP, si->NorthP);
}
