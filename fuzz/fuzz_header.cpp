// Receives a HEADER from the fuzzer's bytes through a socket pair.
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
    HEADER h;
    h.size = h.CntCadr = h.UTime = UNTOUCHED;
    int r = h.Recv_HEADER_Struct(f.reader);
    // What remains must be counted before the close, to show whether the receive took too many or
    // too few bytes.
    size_t left = FeedDrain(&f);
    FeedClose(&f);

    ExpectRecv(&e, data, size, HEADER_SIZE);
    FUZZ_CHECK(r == e.result);
    FUZZ_CHECK(left == size - e.consumed);
    // Set even when the receive fails after its first four bytes.
    FUZZ_CHECK(h.size == (e.sized ? (DWORD)HEADER_SIZE : UNTOUCHED));
    FUZZ_CHECK(h.CntCadr == (r == 0 ? get_be32(e.image + 4) : UNTOUCHED));
    // An announced size of 8 succeeds with UTime 0, because the image stays zero past the
    // announced bytes.
    FUZZ_CHECK(h.UTime == (r == 0 ? get_be32(e.image + 8) : UNTOUCHED));
    return 0;
}
