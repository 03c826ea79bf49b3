// Receives a REGISTER_CC, the one record of variable length, from the
// fuzzer's bytes through a socket pair.
#include "StructMsg.h"
#include "feed.h"
#include "oracle.h"

static RECV_EXPECT e;
static REGISTER_CC cc;
static REGISTER_CC before;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedEnsureSock();
    FEED f;
    if (FeedOpen(&f, data, size) != 0)
        return 0;
    memset(&cc, 0xA5, sizeof cc);
    before = cc;
    int r = cc.Recv_REGISTER_CC_Struct(f.reader);
    size_t left = FeedDrain(&f);
    FeedClose(&f);

    ExpectRecv(&e, data, size, REGISTER_CC_SIZE);
    int32_t cnt = get_be32s(e.image + 108);
    bool fillName = false, fillPass = false;
    bool name = TextMatches(cc.Name, e.image + 4, 64, false, &fillName);
    bool pass = TextMatches(cc.Pass, e.image + 68, 32, false, &fillPass);
    // A complete record may be refused for a text without NUL or a list
    // longer than the 1024 entries there is room for.
    bool refusable = fillName || fillPass || cnt > REGISTER_CC_MAXLOG;
    FUZZ_CHECK(r == e.result || (e.result == 0 && r == -1 && refusable));
    FUZZ_CHECK(left == size - e.consumed);
    // Unlike the fixed records, size keeps the limited announcement.
    FUZZ_CHECK(cc.size == (e.sized ? e.limited : before.size));
    if (r == 0) {
        FUZZ_CHECK(name && pass);
        FUZZ_CHECK(cc.Priv == get_be32s(e.image + 100));
        FUZZ_CHECK(cc.Ctrl == get_be32(e.image + 104));
        FUZZ_CHECK(cc.LogCnt == cnt);
        int used = cnt < 0 ? 0 : cnt > REGISTER_CC_MAXLOG ? REGISTER_CC_MAXLOG : cnt;
        for (int i = 0; i < REGISTER_CC_MAXLOG; i++)
            FUZZ_CHECK(cc.LogInd[i] == (i < used ? get_be32s(e.image + 112 + 4 * i) : before.LogInd[i]));
    } else if (e.result == -1) {
        FUZZ_CHECK(memcmp(cc.Name, before.Name, sizeof cc.Name) == 0);
        FUZZ_CHECK(memcmp(cc.Pass, before.Pass, sizeof cc.Pass) == 0);
        FUZZ_CHECK(cc.Priv == before.Priv && cc.Ctrl == before.Ctrl && cc.LogCnt == before.LogCnt);
        FUZZ_CHECK(memcmp(cc.LogInd, before.LogInd, sizeof cc.LogInd) == 0);
    }
    return 0;
}
