// Receives an INIT_DC from the fuzzer's bytes through a socket pair.
#include "StructMsg.h"
#include "feed.h"
#include "oracle.h"

static RECV_EXPECT e;

// The eleven words from HTotal to Flags, in wire order.
static void Words(const INIT_DC& ic, DWORD w[11])
{
    w[0] = ic.HTotal;
    w[1] = ic.G_min;
    w[2] = ic.G_bin;
    w[3] = ic.SizeFFT;
    w[4] = ic.MaxVel;
    w[5] = ic.MaxVar;
    w[6] = ic.NAvrg;
    w[7] = ic.DTime;
    w[8] = (DWORD)ic.MinSNR;
    w[9] = (DWORD)ic.dBZconst;
    w[10] = ic.Flags.dw;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedEnsureSock();
    FEED f;
    if (FeedOpen(&f, data, size) != 0)
        return 0;
    INIT_DC ic;
    memset(&ic, 0xA5, sizeof ic);
    INIT_DC before = ic;
    int r = ic.Recv_INIT_DC_Struct(f.reader);
    size_t left = FeedDrain(&f);
    FeedClose(&f);

    ExpectRecv(&e, data, size, INIT_DC_SIZE);
    bool fill = false;
    bool text = TextMatches(ic.strRealTime, e.image + 48, 63, true, &fill);
    // A complete record whose time text has no NUL may be refused.
    FUZZ_CHECK(r == e.result || (e.result == 0 && r == -1 && fill));
    FUZZ_CHECK(left == size - e.consumed);
    FUZZ_CHECK(ic.size == (e.sized ? (DWORD)INIT_DC_SIZE : before.size));
    DWORD got[11], old[11];
    Words(ic, got);
    Words(before, old);
    if (r == 0) {
        for (int i = 0; i < 11; i++)
            FUZZ_CHECK(got[i] == get_be32(e.image + 4 + 4 * i));
        FUZZ_CHECK(text);
        FUZZ_CHECK(ic.att_val == (signed char)e.image[111]);
    } else if (e.result == -1) {
        for (int i = 0; i < 11; i++)
            FUZZ_CHECK(got[i] == old[i]);
        FUZZ_CHECK(memcmp(ic.strRealTime, before.strRealTime, sizeof ic.strRealTime) == 0);
        FUZZ_CHECK(ic.att_val == before.att_val);
    }
    return 0;
}
