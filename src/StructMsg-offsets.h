// Sizes of the protocol records and byte offsets of their fields, as their
// field tables give them. The wire image of a record has the same fields at
// the same offsets as the record in memory (StructMsg.h checks that against
// the structures); every record starts with its own size.
//
// Everyone who builds or decodes an image uses these names: the record
// operations, radarsim, and the byte builders of the tests. The checks below
// hold the tables together: each field starts where the one before it ends,
// and the last one ends at the record's size.
#ifndef STRUCTMSG_OFFSETS_H
#define STRUCTMSG_OFFSETS_H

// Every record: bytes 0 to 3 hold its length, size included.
constexpr int RECORD_SIZE_OFFSET = 0;
constexpr int RECORD_SIZE_WIDTH = 4;

// HEADER, ahead of every data frame.
constexpr int HEADER_CNTCADR = 4;
constexpr int HEADER_UTIME = 8;
constexpr int HEADER_SIZE = 12;

// INIT_DC, the server's description of the data.
constexpr int INIT_DC_HTOTAL = 4;
constexpr int INIT_DC_G_MIN = 8;
constexpr int INIT_DC_G_BIN = 12;
constexpr int INIT_DC_SIZEFFT = 16;
constexpr int INIT_DC_MAXVEL = 20;
constexpr int INIT_DC_MAXVAR = 24;
constexpr int INIT_DC_NAVRG = 28;
constexpr int INIT_DC_DTIME = 32;
constexpr int INIT_DC_MINSNR = 36;
constexpr int INIT_DC_DBZCONST = 40;
constexpr int INIT_DC_FLAGS = 44;
constexpr int INIT_DC_STRREALTIME = 48;
constexpr int INIT_DC_STRREALTIME_WIDTH = 63;
constexpr int INIT_DC_ATT_VAL = 111;
constexpr int INIT_DC_SIZE = 112;

// REGISTER_DC, a data client's registration and the server's echo.
constexpr int REGISTER_DC_NAME = 4;
constexpr int REGISTER_DC_NAME_WIDTH = 64;
constexpr int REGISTER_DC_PASS = 68;
constexpr int REGISTER_DC_PASS_WIDTH = 32;
constexpr int REGISTER_DC_PIVDR = 100;
constexpr int REGISTER_DC_HRAW = 104;
constexpr int REGISTER_DC_SIZE = 108;

// REGISTER_CC, a control client's registration: 112 bytes plus 4 for each
// used entry of LogInd.
constexpr int REGISTER_CC_NAME = 4;
constexpr int REGISTER_CC_NAME_WIDTH = 64;
constexpr int REGISTER_CC_PASS = 68;
constexpr int REGISTER_CC_PASS_WIDTH = 32;
constexpr int REGISTER_CC_PRIV = 100;
constexpr int REGISTER_CC_CTRL = 104;
constexpr int REGISTER_CC_LOGCNT = 108;
constexpr int REGISTER_CC_LOGIND = 112;
constexpr int REGISTER_CC_MAXLOG = 1024;
constexpr int REGISTER_CC_HEAD = 112;
constexpr int REGISTER_CC_SIZE = 112 + 4 * REGISTER_CC_MAXLOG;

// SRVINET, the status block: the last 68 bytes of every frame body,
// little-endian, at any offset of the frame buffer.
constexpr int SRVINET_FRM = 0;
constexpr int SRVINET_TM = 4;
constexpr int SRVINET_TPOW = 8;
constexpr int SRVINET_NPW1 = 12;
constexpr int SRVINET_NPW2 = 16;
constexpr int SRVINET_CPW1 = 20;
constexpr int SRVINET_CPW2 = 24;
constexpr int SRVINET_PS_ERR = 28;
constexpr int SRVINET_RC_ERR = 32;
constexpr int SRVINET_TR_ERR = 36;
constexpr int SRVINET_DWSTAT = 40;
constexpr int SRVINET_DWGRST = 44;
constexpr int SRVINET_AZMPOS = 48;
constexpr int SRVINET_AZMVEL = 52;
constexpr int SRVINET_ELVPOS = 56;
constexpr int SRVINET_ELVVEL = 60;
constexpr int SRVINET_NORTHP = 64;
constexpr int SRVINET_SIZE = 68;

// No gaps: each field begins where the one before it ends (numbers are 4
// bytes wide), and the last one ends at the record's size.
static_assert(HEADER_CNTCADR == RECORD_SIZE_WIDTH && HEADER_UTIME == HEADER_CNTCADR + 4 &&
                  HEADER_SIZE == HEADER_UTIME + 4,
              "HEADER field table");
static_assert(INIT_DC_HTOTAL == RECORD_SIZE_WIDTH && INIT_DC_G_MIN == INIT_DC_HTOTAL + 4 &&
                  INIT_DC_G_BIN == INIT_DC_G_MIN + 4 && INIT_DC_SIZEFFT == INIT_DC_G_BIN + 4 &&
                  INIT_DC_MAXVEL == INIT_DC_SIZEFFT + 4 && INIT_DC_MAXVAR == INIT_DC_MAXVEL + 4 &&
                  INIT_DC_NAVRG == INIT_DC_MAXVAR + 4 && INIT_DC_DTIME == INIT_DC_NAVRG + 4 &&
                  INIT_DC_MINSNR == INIT_DC_DTIME + 4 && INIT_DC_DBZCONST == INIT_DC_MINSNR + 4 &&
                  INIT_DC_FLAGS == INIT_DC_DBZCONST + 4 && INIT_DC_STRREALTIME == INIT_DC_FLAGS + 4 &&
                  INIT_DC_ATT_VAL == INIT_DC_STRREALTIME + INIT_DC_STRREALTIME_WIDTH &&
                  INIT_DC_SIZE == INIT_DC_ATT_VAL + 1,
              "INIT_DC field table");
static_assert(REGISTER_DC_NAME == RECORD_SIZE_WIDTH &&
                  REGISTER_DC_PASS == REGISTER_DC_NAME + REGISTER_DC_NAME_WIDTH &&
                  REGISTER_DC_PIVDR == REGISTER_DC_PASS + REGISTER_DC_PASS_WIDTH &&
                  REGISTER_DC_HRAW == REGISTER_DC_PIVDR + 4 && REGISTER_DC_SIZE == REGISTER_DC_HRAW + 4,
              "REGISTER_DC field table");
static_assert(REGISTER_CC_NAME == RECORD_SIZE_WIDTH &&
                  REGISTER_CC_PASS == REGISTER_CC_NAME + REGISTER_CC_NAME_WIDTH &&
                  REGISTER_CC_PRIV == REGISTER_CC_PASS + REGISTER_CC_PASS_WIDTH &&
                  REGISTER_CC_CTRL == REGISTER_CC_PRIV + 4 && REGISTER_CC_LOGCNT == REGISTER_CC_CTRL + 4 &&
                  REGISTER_CC_LOGIND == REGISTER_CC_LOGCNT + 4 && REGISTER_CC_HEAD == REGISTER_CC_LOGIND &&
                  REGISTER_CC_SIZE == REGISTER_CC_LOGIND + 4 * REGISTER_CC_MAXLOG,
              "REGISTER_CC field table");
static_assert(SRVINET_TM == SRVINET_FRM + 4 && SRVINET_TPOW == SRVINET_TM + 4 &&
                  SRVINET_NPW1 == SRVINET_TPOW + 4 && SRVINET_NPW2 == SRVINET_NPW1 + 4 &&
                  SRVINET_CPW1 == SRVINET_NPW2 + 4 && SRVINET_CPW2 == SRVINET_CPW1 + 4 &&
                  SRVINET_PS_ERR == SRVINET_CPW2 + 4 && SRVINET_RC_ERR == SRVINET_PS_ERR + 4 &&
                  SRVINET_TR_ERR == SRVINET_RC_ERR + 4 && SRVINET_DWSTAT == SRVINET_TR_ERR + 4 &&
                  SRVINET_DWGRST == SRVINET_DWSTAT + 4 && SRVINET_AZMPOS == SRVINET_DWGRST + 4 &&
                  SRVINET_AZMVEL == SRVINET_AZMPOS + 4 && SRVINET_ELVPOS == SRVINET_AZMVEL + 4 &&
                  SRVINET_ELVVEL == SRVINET_ELVPOS + 4 && SRVINET_NORTHP == SRVINET_ELVVEL + 4 &&
                  SRVINET_SIZE == SRVINET_NORTHP + 4,
              "SRVINET field table");

#endif
