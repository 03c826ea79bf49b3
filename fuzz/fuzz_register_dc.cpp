// Receives a REGISTER_DC from the fuzzer's bytes through a socket pair.
#include "StructMsg.h"
#include "feed.h"
#include "oracle.h"

static RECV_EXPECT e;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedEnsureSock();
    FEED f;
    if (FeedOpen(&f, data, size) != 0)
        return 0;
    REGISTER_DC rd;
    memset(&rd, 0xA5, sizeof rd);
    REGISTER_DC before = rd;
    int r = rd.Recv_REGISTER_DC_Struct(f.reader);
    size_t left = FeedDrain(&f);
    FeedClose(&f);

    ExpectRecv(&e, data, size, REGISTER_DC_SIZE);
    bool fillName = false, fillPass = false;
    bool name = TextMatches(rd.Name, e.image + 4, 64, false, &fillName);
    bool pass = TextMatches(rd.Pass, e.image + 68, 32, false, &fillPass);
    // A complete record whose name or password has no NUL may be refused.
    FUZZ_CHECK(r == e.result || (e.result == 0 && r == -1 && (fillName || fillPass)));
    FUZZ_CHECK(left == size - e.consumed);
    FUZZ_CHECK(rd.size == (e.sized ? (DWORD)REGISTER_DC_SIZE : before.size));
    if (r == 0) {
        FUZZ_CHECK(name && pass);
        FUZZ_CHECK(rd.PIVDR == get_be32(e.image + 100));
        FUZZ_CHECK(rd.HRaw == get_be32(e.image + 104));
        // The accessors read exactly the documented bits of the grant.
        DWORD g = rd.PIVDR;
        FUZZ_CHECK(rd.Privelege(-1) == (int)(g & 3u));
        FUZZ_CHECK(rd.Intensity(-1) == (int)((g >> 2) & 1u));
        FUZZ_CHECK(rd.Velocity(-1) == (int)((g >> 3) & 1u));
        FUZZ_CHECK(rd.Variance(-1) == (int)((g >> 4) & 1u));
        FUZZ_CHECK(rd.Spectrum(-1) == (int)((g >> 5) & 1u));
        FUZZ_CHECK(rd.PIVDR == g);
    } else if (e.result == -1) {
        FUZZ_CHECK(memcmp(rd.Name, before.Name, sizeof rd.Name) == 0);
        FUZZ_CHECK(memcmp(rd.Pass, before.Pass, sizeof rd.Pass) == 0);
        FUZZ_CHECK(rd.PIVDR == before.PIVDR && rd.HRaw == before.HRaw);
    }
    return 0;
}
