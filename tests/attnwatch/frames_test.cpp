// Frame layout, moment scaling and the print-out of an initialization
// sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frames.h"
#include "report.h"
#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "records.h"
#include "sock.h"

namespace {

// The void step lets Buf, whatever its element type, be viewed as bytes, so that differences from
// it count bytes.
BYTE* BufStart()
{
    return static_cast<BYTE*>(static_cast<void*>(Buf));
}

// Takes byte, word and double-word pointers alike, and the result is in bytes for each. The
// pointer must lie in Buf, so SetFrameLayout has to have succeeded before.
long Offset(const void* p)
{
    return (long)(static_cast<const BYTE*>(p) - BufStart());
}

// IC and RDC are globals that outlive a test. Zeroing them means a field that a case doesn't set
// can't carry over from the case before.
void ClearRecords()
{
    memset(static_cast<void*>(&IC), 0, sizeof IC);
    memset(static_cast<void*>(&RDC), 0, sizeof RDC);
}

struct LayoutCase {
    const char* what;
    DWORD pivdr;
    DWORD htotal;
    DWORD sizefft;
    DWORD flags;
    // Expected byte offsets into Buf of the intensity, velocity, variance, spectrum and status
    // blocks, then the length of the whole body, which is si plus 68.
    long i, v, d, r, si, len;
};

// A moment takes heights times channels times bytes per value. In the first case that is 100 * 2 *
// 2 = 400, so variance starts at 400, status at 800, and the body ends at 868. A moment not
// granted takes no room, so its pointer coincides with the next block's start.
TEST(FrameLayout, FollowsTheEcho)
{
    const DWORD I = ts::PIV_INT, V = ts::PIV_VEL, D = ts::PIV_VAR, R = ts::PIV_RAW;
    // A spectrum bin takes 4 bytes at 16-bit (256 bins: 400 + 1024 = 1424) and 1 byte at 8-bit (16
    // bins, dual: 40 + 32 = 72). The last case fills the limit exactly: 2048 + 3567 * 4 + 68 =
    // 16384.
    const LayoutCase cases[] = {
        {"dual, 16-bit, I+D", I | D, 100, 0, 1, 0, 400, 400, 800, 800, 868},
        {"single, 8-bit, I+D", 1 | I | D, 100, 0, 0, 0, 100, 100, 200, 200, 268},
        {"single, 16-bit, I+D+spectrum", I | D | R, 100, 256, 0, 0, 200, 200, 400, 1424, 1492},
        {"velocity moves variance", I | V | D, 100, 0, 0, 0, 200, 400, 600, 600, 668},
        {"no intensity", D, 100, 0, 0, 0, 0, 0, 200, 200, 268},
        {"privilege 3 is 8-bit, dual spectrum", 3 | I | D | R, 10, 16, 1, 0, 20, 20, 40, 72, 140},
        {"spectrum not granted", I | D, 100, 256, 0, 0, 200, 200, 400, 400, 468},
        {"largest body that fits", I | D | R, 512, 3567, 0, 0, 1024, 1024, 2048, 16316, 16384},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        RDC.PIVDR = c.pivdr;
        IC.HTotal = c.htotal;
        IC.SizeFFT = c.sizefft;
        IC.Flags.dw = c.flags;
        ASSERT_EQ(SetFrameLayout(), c.len);
        EXPECT_EQ(Offset(pbI), c.i);
        // The byte pointer and the wider pointer of a block must agree, whichever width the grant
        // selects.
        EXPECT_EQ(Offset(pwI), c.i);
        EXPECT_EQ(Offset(pbV), c.v);
        EXPECT_EQ(Offset(pwV), c.v);
        EXPECT_EQ(Offset(pbD), c.d);
        EXPECT_EQ(Offset(pwD), c.d);
        EXPECT_EQ(Offset(pbR), c.r);
        EXPECT_EQ(Offset(pdwR), c.r);
        EXPECT_EQ(Offset(pSI), c.si);
    }
}

// A refusal must print its line, return -1 and leave the earlier layout in place. One bin more
// than the largest body gives 2048 + 3568 * 4 + 68 = 16388.
TEST(FrameLayout, RefusesBlocksBeyondTheBuffers)
{
    struct Case {
        DWORD pivdr, htotal, sizefft, flags;
        const char* line;
    } cases[] = {
        {ts::PIV_INT | ts::PIV_VAR, 513, 0, 0, "Parameter block refused: HTotal 513 exceeds the limit of 512 heights"},
        {ts::PIV_INT | ts::PIV_VAR, 0xFFFFFFFFu, 0, 1,
         "Parameter block refused: HTotal 4294967295 exceeds the limit of 512 heights"},
        {ts::PIV_INT | ts::PIV_VAR | ts::PIV_RAW, 512, 3568, 0,
         "Parameter block refused: frame body of 16388 bytes exceeds the limit of 16384 bytes"},
        // 32-bit products would wrap to a small length here.
        {ts::PIV_RAW, 0, 0x80000000u, 1,
         "Parameter block refused: frame body of 17179869252 bytes exceeds the limit of 16384 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearRecords();
        // A valid layout comes first, so that the pointers have known values to compare after the
        // refusal: 10 heights at 2 bytes make 20 per moment.
        RDC.PIVDR = ts::PIV_INT | ts::PIV_VAR;
        IC.HTotal = 10;
        ASSERT_EQ(SetFrameLayout(), 2 * 20 + 68);
        BYTE* si_before = pSI;
        BYTE* d_before = pbD;
        RDC.PIVDR = c.pivdr;
        IC.HTotal = c.htotal;
        IC.SizeFFT = c.sizefft;
        IC.Flags.dw = c.flags;
        ts::StdoutCapture cap;
        EXPECT_EQ(SetFrameLayout(), -1);
        EXPECT_EQ(ts::SplitLines(cap.Finish()), std::vector<std::string>{c.line});
        EXPECT_EQ(pSI, si_before);
        EXPECT_EQ(pbD, d_before);
    }
}

// Intensity spans 120 dB upwards from MinSNR / 100, and variance runs from 0 to MaxVar / 100, both
// over the full raw range. Raw 256 at 16-bit gives -10 + 256 * 120 / 65535 = -9.53 dB.
TEST(Scaling, IntensityAndVarianceValues)
{
    struct Case {
        const char* what;
        DWORD privilege;
        int minsnr;
        DWORD maxvar;
        // At 16-bit the first byte is the high one. At 8-bit b1 belongs to the next value, so it
        // differs from b0 to show that index 0 doesn't read it.
        BYTE b0, b1; // the first two bytes of the block
        float intensity, variance; // of value index 0
    } cases[] = {
        {"16-bit raw 0", 0, -1000, 800, 0x00, 0x00, -10.0f, 0.0f},
        {"16-bit raw 65535", 0, -1000, 800, 0xFF, 0xFF, 110.0f, 8.0f},
        {"16-bit bytes 01 00 are 256", 0, -1000, 6553500, 0x01, 0x00, -9.5312424f, 256.0f},
        {"8-bit raw 255", 1, -1000, 25500, 0xFF, 0x01, 110.0f, 255.0f},
        {"8-bit raw 0", 2, 550, 800, 0x00, 0xFF, 5.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        RDC.PIVDR = c.privilege | ts::PIV_INT | ts::PIV_VAR;
        IC.HTotal = 4;
        IC.MinSNR = c.minsnr;
        IC.MaxVar = c.maxvar;
        // The layout must be set before the writes below, because it is what points pbI and pbD
        // into Buf.
        ASSERT_GT(SetFrameLayout(), 0);
        memset(Buf, 0, 64);
        pbI[0] = c.b0;
        pbI[1] = c.b1;
        pbD[0] = c.b0;
        pbD[1] = c.b1;
        EXPECT_FLOAT_EQ(GetI(0), c.intensity);
        EXPECT_FLOAT_EQ(GetD(0), c.variance);
    }
    // A raw 0 is exactly the noise floor, also where MinSNR / 100 is not
    // representable: it is never above the noise.
    ClearRecords();
    RDC.PIVDR = ts::PIV_INT | ts::PIV_VAR;
    IC.HTotal = 4;
    IC.MinSNR = -1234;
    ASSERT_GT(SetFrameLayout(), 0);
    memset(Buf, 0, 64);
    // Compared exactly, not approximately: a rounding difference could put an empty height just
    // above the noise.
    EXPECT_EQ(GetI(3), NoiseFloor());
    EXPECT_FLOAT_EQ(NoiseFloor(), -12.34f);
}

// Zero and negative input give -250, the same value as 1e-25, instead of the infinity or NaN of a
// plain logarithm.
TEST(Scaling, Decibels)
{
    struct Case {
        float a, expected;
    } cases[] = {
        {1.0f, 0.0f},   {10.0f, 10.0f}, {100.0f, 20.0f}, {1000.0f, 30.0f},
        {2.0f, 3.0103f}, {1e-24f, -240.0f}, {1e-25f, -250.0f}, {0.0f, -250.0f}, {-4.0f, -250.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_FLOAT_EQ(dB(c.a), c.expected);
    }
    EXPECT_EQ(dB(10.0f), 10.0f); // exact where the figures print
    EXPECT_EQ(dB(1000.0f), 30.0f);
}

// InitializationClient against a fake server over TCP.
class InitSequence : public ::testing::Test {
protected:
    // InitializationClient takes no arguments, so the connection is handed over in the global
    // pSock. The server must be started first, since its port is known only then.
    void Connect(const std::vector<ts::Step>& script)
    {
        ClearRecords();
        server.reset(new ts::FakeServer());
        ASSERT_EQ(server->Start(script, ts::ServerOptions()), 0);
        pSock = new SOCK(2, 1, 0);
        ASSERT_EQ(pSock->connect("127.0.0.1", server->Port()), 0);
    }
    // Safe to run twice, which FailedReceptionsPrintTheirLine relies on: the second time pSock is
    // null and server is empty. The stream format is restored because InitializationClient changes
    // it for the whole process.
    void TearDown() override
    {
        delete pSock;
        pSock = nullptr;
        if (server) {
            EXPECT_TRUE(server->Finish().failures.empty());
        }
        server.reset();
        std::cout.flags(std::ios::dec | std::ios::skipws);
        std::cout.precision(6);
    }
    std::unique_ptr<ts::FakeServer> server;
};

TEST_F(InitSequence, PrintsBothRecordsAndReturnsTheBodyLength)
{
    // A station's block with figures of its own where the print-out must
    // show each field apart.
    ts::InitDcFields ic = ts::StationParams(100, true, -10);
    ic.G_min = 12;
    ic.MaxVel = 1234;
    ic.MaxVar = 800;
    ic.NAvrg = 64;
    ic.MinSNR = -1050;
    ic.dBZconst = 2345;
    ts::RegisterDcFields echo;
    echo.Name = "radar-echo";
    echo.Pass = "hidden-word";
    echo.PIVDR = 1 | ts::PIV_INT | ts::PIV_VAR; // 8-bit granted
    echo.HRaw = 7;
    // Both records go out in one send, so the client has to split the stream by record size.
    Connect({ts::Send(ts::InitDcBytes(ic) + ts::RegisterDcBytes(echo))});

    ts::StdoutCapture cap;
    int len = InitializationClient();
    std::string out = cap.Finish();
    // 100 heights, 2 channels and 1 byte per value make 200 per moment, which also puts the status
    // block at 400 below.
    EXPECT_EQ(len, 2 * 200 + 68); // dual, 8-bit, intensity and variance
    const std::vector<std::string> expected = {
        "Initialization Client Structure: ",
        "HTotal: 100",
        "Gate min.: 12",
        "Gate bin (m): 150",
        "NAvrg: 64",
        "DTime (s): 1.50",
        "SizeFFT: 256",
        "Max velocity (m/s): 12.34",
        "Max variance(m/s): 8.00",
        "Min SNR (dB): -10.50",
        "dBZconst (dBZ): 23.45",
        "Polarization: 1",
        "Time: 2001-09-09 01:46:40",
        "",
        "Register Client Structure: ",
        "Name: radar-echo",
        "Privelege: 1",
        "Intensity: 1",
        "Velocity: 0",
        "Variance: 1",
        "FFT: 0",
        "Height FFT: 7",
        "",
        "Pol: 1",
        "Attn: -10",
        "",
    };
    EXPECT_EQ(ts::SplitLines(out), expected);
    EXPECT_EQ(out.find("hidden-word"), std::string::npos);
    // The format stays: two decimals from here on.
    EXPECT_EQ(std::cout.flags(), std::ios::fixed);
    EXPECT_EQ(std::cout.precision(), 2);
    EXPECT_EQ(Offset(pSI), 400);
}

// The first case closes before any record, the second after a whole first record. Even then none
// of that record's figures may be printed, only the failure line.
TEST_F(InitSequence, FailedReceptionsPrintTheirLine)
{
    ts::InitDcFields ic;
    ic.HTotal = 10;
    struct Case {
        std::string sent;
        const char* line;
    } cases[] = {
        {"", "Bad read INIT_CLIENT!"},
        {ts::InitDcBytes(ic), "Bad read REG_CLIENT!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Connect({ts::Send(c.sent), ts::Close()});
        // Earlier layouts leave pSI pointing into Buf, so null serves as a mark that a failed
        // reception must not overwrite.
        pSI = nullptr;
        ts::StdoutCapture cap;
        EXPECT_EQ(InitializationClient(), -1);
        EXPECT_EQ(ts::SplitLines(cap.Finish()), std::vector<std::string>{c.line});
        EXPECT_EQ(pSI, nullptr); // the layout is untouched
        // Called by hand to release this case's socket and server before Connect replaces both
        // pointers.
        TearDown();
    }
}

} // namespace
