// The protocol records through a real connection: byte images of what the
// send operations put on the wire, and the receive rules (size limited to
// the record, surplus left in the stream, partial records, failed reads),
// with the expected bytes written out by hand from the field tables.

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StructMsg.h"
#include "sock.h"

namespace {

typedef std::vector<BYTE> Bytes;

// ---- byte images written by hand ---------------------------------------------

// A zero image of n bytes with spans set at given offsets.
struct Span {
    size_t at;
    Bytes bytes;
};

// Spans are applied in order, so a later one overwrites an earlier one at the same offset;
// InitImage relies on this. The at() call throws when a span runs past n, so a wrong offset in a
// table stops the test instead of writing outside the image.
Bytes Image(size_t n, const std::vector<Span>& spans)
{
    Bytes img(n, 0);
    for (const Span& s : spans)
        for (size_t k = 0; k < s.bytes.size(); k++)
            img.at(s.at + k) = s.bytes[k];
    return img;
}

// The terminating NUL is not copied. Where a text needs one in a record, it comes from the zero
// fill of Image.
Bytes Text(const char* t)
{
    return Bytes(t, t + strlen(t));
}

Bytes Repeat(size_t n, BYTE b)
{
    return Bytes(n, b);
}

// The first argument is taken by value, so the caller's bytes stay unchanged and calls can be
// nested to build a stream piece by piece.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- fixture: pSock and a connected peer -----------------------------------------

// pSock is an unconnected SOCK; the records travel through one end of a
// socket pair, given as their descriptor argument, and the test plays the
// peer on the other end.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing to a socket whose peer is closed raises SIGPIPE, which would end the test
        // program. Ignored, the write fails with an error instead, and the send operation can
        // report it as -1.
        signal(SIGPIPE, SIG_IGN);
        // The tests are single-threaded and use blocking reads, so a receive that waits for bytes
        // nobody will send would hang. After 20 seconds SIGALRM ends the program; TearDown cancels
        // the alarm.
        alarm(20);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp_), 0);
        // The records consult this global even when they are given a descriptor, and fail when it
        // is null, so it must exist before any send or receive.
        pSock = new SOCK(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(pSock->good(), 1);
    }
    void TearDown() override
    {
        delete pSock;
        pSock = nullptr;
        close(sp_[0]);
        // A test that called ClosePeer has already closed this end and left -1 here. Closing the
        // old number again could hit a descriptor opened since.
        if (sp_[1] >= 0)
            close(sp_[1]);
        alarm(0);
    }
    int Own() const { return sp_[0]; }

    // Queues bytes for the record under test to receive. One send may take only part of the data,
    // so it loops until all are queued. Nothing reads meanwhile, so b has to fit in the socket
    // buffer, or the send blocks until the alarm.
    void Feed(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = send(sp_[1], b.data() + done, b.size() - done, 0);
            ASSERT_GT(n, 0);
            done += (size_t)n;
        }
    }
    void ClosePeer()
    {
        close(sp_[1]);
        sp_[1] = -1;
    }
    // What the records sent, as far as it has arrived.
    Bytes Sent() { return Drain(sp_[1]); }
    // What the records left unread in their stream.
    Bytes Left() { return Drain(sp_[0]); }

    // Reads without waiting until nothing is left. An empty but open stream gives -1 and a closed
    // one gives 0; both end the loop, so it works whether or not the peer has closed. It consumes
    // what it returns, so a second call sees only newer bytes.
    static Bytes Drain(int fd)
    {
        Bytes got;
        BYTE buf[8192];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.insert(got.end(), buf, buf + n);
        return got;
    }

    int sp_[2];
};

// The four bytes of v with the highest first, the order of the numbers in the records: Be(12) is
// 00 00 00 0C.
Bytes Be(DWORD v)
{
    return {(BYTE)(v >> 24), (BYTE)(v >> 16), (BYTE)(v >> 8), (BYTE)v};
}

// ---- sending --------------------------------------------------------------------

TEST_F(RecordTest, SendBuildsTheImageOfTheFieldTable)
{
    HEADER hdr = {};
    // A wrong size on purpose: the send has to replace it with the record's own 12, both on the
    // wire and in memory.
    hdr.size = 99;
    hdr.CntCadr = 1;
    hdr.UTime = 2;

    REGISTER_DC rdc = {};
    strcpy(rdc.Name, "abc");
    strcpy(rdc.Pass, "pw");
    // Intensity sets 0x04 and Variance sets 0x10, while Velocity(0) leaves 0x08 clear. PIVDR
    // becomes 0x14, the value expected at offset 100.
    rdc.Intensity(1);
    rdc.Velocity(0);
    rdc.Variance(1);
    rdc.HRaw = 0x01020304;

    INIT_DC ic = {};
    ic.HTotal = 0x0A0B0C0D;
    ic.DTime = 250000;
    ic.MinSNR = -2;
    ic.dBZconst = 0x7FFFFFFF;
    ic.Flags.dw = 1;
    strcpy(ic.strRealTime, "abc");
    ic.att_val = 10;

    INIT_DC ic_neg = {};
    // att_val travels as a single byte at offset 111, so -10 appears as F6 and 10 as 0A.
    ic_neg.att_val = -10;

    // Each of these holds a list of 1024 entries; static storage keeps them off the stack. They
    // would keep old contents, so each one is assigned a fresh record before use.
    static REGISTER_CC cc0, cc2, cc1024;
    cc0 = REGISTER_CC();
    strcpy(cc0.Name, "ctl");
    cc0.Priv = -1;
    cc0.Ctrl = 0x80000001;
    cc2 = REGISTER_CC();
    cc2.LogCnt = 2;
    cc2.LogInd[0] = 1;
    cc2.LogInd[1] = 2;
    cc2.LogInd[2] = 3; // not used, must not travel
    cc1024 = REGISTER_CC();
    cc1024.LogCnt = 1024;
    for (int i = 0; i < 1024; i++)
        cc1024.LogInd[i] = i;

    // The size on the wire is 112 fixed bytes plus 4 for each used entry: 112 + 4 * 1024 = 4208,
    // or 0x1070. With LogCnt 2 it is 120, and with LogCnt 0 just 112.
    Bytes cc1024_img = Image(4208, {{0, {0x00, 0x00, 0x10, 0x70}}, {108, {0x00, 0x00, 0x04, 0x00}}});
    for (DWORD i = 0; i < 1024; i++) {
        Bytes e = Be(i);
        std::copy(e.begin(), e.end(), cc1024_img.begin() + 112 + 4 * i);
    }

    // The size is fetched through a function because it is only right after the send; a plain
    // value would be copied while the table is built, before any record has been sent.
    struct Case {
        const char* what;
        std::function<int()> send;
        std::function<DWORD()> size;
        Bytes wire;
    } cases[] = {
        {"HEADER", [&] { return hdr.Send_HEADER_Struct(Own()); }, [&] { return hdr.size; },
         {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}},
        {"REGISTER_DC", [&] { return rdc.Send_REGISTER_DC_Struct(Own()); }, [&] { return rdc.size; },
         Image(108, {{0, {0x00, 0x00, 0x00, 0x6C}},
                     {4, Text("abc")},
                     {68, Text("pw")},
                     {100, {0x00, 0x00, 0x00, 0x14}},
                     {104, {0x01, 0x02, 0x03, 0x04}}})},
        {"INIT_DC", [&] { return ic.Send_INIT_DC_Struct(Own()); }, [&] { return ic.size; },
         Image(112, {{0, {0x00, 0x00, 0x00, 0x70}},
                     {4, {0x0A, 0x0B, 0x0C, 0x0D}},
                     {32, {0x00, 0x03, 0xD0, 0x90}},
                     {36, {0xFF, 0xFF, 0xFF, 0xFE}},
                     {40, {0x7F, 0xFF, 0xFF, 0xFF}},
                     {44, {0x00, 0x00, 0x00, 0x01}},
                     {48, Text("abc")},
                     {111, {0x0A}}})},
        {"INIT_DC att_val -10", [&] { return ic_neg.Send_INIT_DC_Struct(Own()); }, [&] { return ic_neg.size; },
         Image(112, {{0, {0x00, 0x00, 0x00, 0x70}}, {111, {0xF6}}})},
        {"REGISTER_CC LogCnt 0", [&] { return cc0.Send_REGISTER_CC_Struct(Own()); }, [&] { return cc0.size; },
         Image(112, {{0, {0x00, 0x00, 0x00, 0x70}},
                     {4, Text("ctl")},
                     {100, {0xFF, 0xFF, 0xFF, 0xFF}},
                     {104, {0x80, 0x00, 0x00, 0x01}}})},
        {"REGISTER_CC LogCnt 2", [&] { return cc2.Send_REGISTER_CC_Struct(Own()); }, [&] { return cc2.size; },
         Image(120, {{0, {0x00, 0x00, 0x00, 0x78}},
                     {108, {0x00, 0x00, 0x00, 0x02}},
                     {112, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}}})},
        {"REGISTER_CC LogCnt 1024", [&] { return cc1024.Send_REGISTER_CC_Struct(Own()); },
         [&] { return cc1024.size; }, cc1024_img},
    };
    // The order matters: the send fills in size, and Sent then empties the stream, so that the
    // next case starts with no bytes of this one.
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), 0) << c.what;
        EXPECT_EQ(c.size(), c.wire.size()) << c.what;
        EXPECT_EQ(Sent(), c.wire) << c.what;
    }
    // Only size changes in memory.
    EXPECT_EQ(rdc.PIVDR, 0x14u);
    // The conversion to wire order must not be done in place, or this would read back as a
    // byte-swapped number on a little-endian machine.
    EXPECT_EQ(ic.MinSNR, -2);
}

TEST_F(RecordTest, SendRefusesACountOutsideTheListAndReportsAFailedWrite)
{
    static REGISTER_CC cc;
    // One below the range, one above it, and a count whose size would overflow: 112 + 4 *
    // 0x7FFFFFFF cut to 32 bits is 108, which looks like a small, plausible record. A refusal must
    // come before the first byte is written, hence the empty stream.
    for (int cnt : {-1, 1025, 0x7FFFFFFF}) {
        cc = REGISTER_CC();
        cc.LogCnt = cnt;
        EXPECT_EQ(cc.Send_REGISTER_CC_Struct(Own()), -1) << cnt;
        EXPECT_EQ(Sent(), Bytes()) << cnt;
    }

    ClosePeer();
    HEADER hdr = {};
    EXPECT_EQ(hdr.Send_HEADER_Struct(Own()), -1);
    // size is set before the write is tried, so it holds 12 although the send failed.
    EXPECT_EQ(hdr.size, 12u);

    // Without a pSock both directions fail, even with a valid descriptor. The checks in between
    // are EXPECTs, which do not leave the function, so the pointer is restored in any case and
    // TearDown can delete the object.
    SOCK* keep = pSock;
    pSock = nullptr;
    EXPECT_EQ(hdr.Send_HEADER_Struct(Own()), -1);
    EXPECT_EQ(hdr.Recv_HEADER_Struct(Own()), -1);
    pSock = keep;
}

// ---- receiving: the framing rule ----------------------------------------------------

TEST_F(RecordTest, HeaderReceiveLimitsTheSizeAndLeavesTheSurplus)
{
    const Bytes body = Cat(Be(1), Be(2));
    // The announced size counts its own 4 bytes. 512 is cut to 12, so 512 - 12 = 500 bytes stay in
    // the stream. 8 covers only CntCadr, and UTime becomes 0. A size of 4 or less leaves no field
    // to read: the receive fails, takes nothing more, and body is still there.
    struct Case {
        const char* what;
        Bytes wire;
        bool close_after;
        int result;
        DWORD size, CntCadr, UTime;
        Bytes left;
    } cases[] = {
        {"exactly 12", Cat(Be(12), body), false, 0, 12, 1, 2, {}},
        {"512: surplus stays", Cat(Cat(Be(512), body), Repeat(500, 0x33)), false, 0, 12, 1, 2, Repeat(500, 0x33)},
        {"FF FF FF F0 is huge, not negative", Cat(Cat(Be(0xFFFFFFF0), body), Text("next")), false, 0, 12, 1, 2,
         Text("next")},
        {"8: partial record", Cat(Cat(Be(8), Be(5)), Text("next")), false, 0, 12, 5, 0, Text("next")},
        {"4", Cat(Be(4), body), false, -1, 12, 0xAAAA, 0xBBBB, body},
        {"3", Cat(Be(3), body), false, -1, 12, 0xAAAA, 0xBBBB, body},
        {"0", Cat(Be(0), body), false, -1, 12, 0xAAAA, 0xBBBB, body},
        {"peer closes after the size", Be(12), true, -1, 12, 0xAAAA, 0xBBBB, {}},
        {"peer closes inside the rest", Cat(Be(12), Be(1)), true, -1, 12, 0xAAAA, 0xBBBB, {}},
        {"peer closes before the size", {}, true, -1, 0x55, 0xAAAA, 0xBBBB, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own pair, because a direction that was shut down cannot be opened
        // again.
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        ASSERT_EQ(send(sp[1], c.wire.data(), c.wire.size(), 0), (ssize_t)c.wire.size());
        // Ends the stream behind the bytes already queued, which stay readable. Without it the
        // receive would wait for the missing rest instead of failing.
        if (c.close_after)
            shutdown(sp[1], SHUT_WR);
        // Recognisable old values, so a failed receive can be told from one that cleared or partly
        // filled the members. 0x55 survives only when not even the size could be read; after that
        // size reads 12, also on failure.
        HEADER hdr = {0x55, 0xAAAA, 0xBBBB};
        EXPECT_EQ(hdr.Recv_HEADER_Struct(sp[0]), c.result) << c.what;
        EXPECT_EQ(hdr.size, c.size) << c.what;
        EXPECT_EQ(hdr.CntCadr, c.CntCadr) << c.what;
        EXPECT_EQ(hdr.UTime, c.UTime) << c.what;
        EXPECT_EQ(Drain(sp[0]), c.left) << c.what;
        close(sp[0]);
        close(sp[1]);
    }
}

// The failure rules for the larger fixed records, whose receive code is
// their own: a failed first read changes nothing, a failed second read only
// size, and neither takes more than it read from the stream.
TEST_F(RecordTest, FailedReceiveKeepsTheMembersOfEveryRecord)
{
    INIT_DC ic;
    REGISTER_DC rdc;
    // Wraps one record type behind plain functions, so that the same cases run on both. fill sets
    // known old members, recv does the receive, and kept tells whether these members, size aside,
    // are still as fill left them.
    struct Record {
        const char* what;
        DWORD own;
        std::function<void()> fill;
        std::function<int(int)> recv;
        std::function<DWORD()> size;
        std::function<bool()> kept;
    } records[] = {
        {"INIT_DC", 112,
         [&] {
             ic = INIT_DC();
             ic.size = 0x55;
             ic.HTotal = 77;
             ic.Flags.dw = 1;
             strcpy(ic.strRealTime, "old");
             ic.att_val = 3;
         },
         [&](int fd) { return ic.Recv_INIT_DC_Struct(fd); }, [&] { return ic.size; },
         [&] { return ic.HTotal == 77 && ic.Flags.dw == 1 && strcmp(ic.strRealTime, "old") == 0 && ic.att_val == 3; }},
        {"REGISTER_DC", 108,
         [&] {
             rdc = REGISTER_DC();
             rdc.size = 0x55;
             strcpy(rdc.Name, "old");
             strcpy(rdc.Pass, "pw");
             rdc.PIVDR = 0x14;
             rdc.HRaw = 3;
         },
         [&](int fd) { return rdc.Recv_REGISTER_DC_Struct(fd); }, [&] { return rdc.size; },
         [&] { return strcmp(rdc.Name, "old") == 0 && strcmp(rdc.Pass, "pw") == 0 && rdc.PIVDR == 0x14 && rdc.HRaw == 3; }},
    };
    const Bytes next = Text("next");
    for (const Record& r : records) {
        struct Case {
            const char* what;
            Bytes wire;
            bool close_after;
            DWORD size; // 0: the record's own
            Bytes left;
        } cases[] = {
            {"size 4", Cat(Be(4), next), false, 0, next},
            {"size 0", Cat(Be(0), next), false, 0, next},
            {"peer closes after the size", Be(r.own), true, 0, {}},
            {"peer closes inside the rest", Cat(Be(r.own), Repeat(40, 0x33)), true, 0, {}},
            {"peer closes before the size", {}, true, 0x55, {}},
        };
        for (const Case& c : cases) {
            int sp[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
            if (!c.wire.empty()) {
                ASSERT_EQ(send(sp[1], c.wire.data(), c.wire.size(), 0), (ssize_t)c.wire.size());
            }
            if (c.close_after)
                shutdown(sp[1], SHUT_WR);
            // Has to run before every receive, since the receive before it has changed size even
            // though it failed.
            r.fill();
            EXPECT_EQ(r.recv(sp[0]), -1) << r.what << ": " << c.what;
            EXPECT_EQ(r.size(), c.size != 0 ? c.size : r.own) << r.what << ": " << c.what;
            EXPECT_TRUE(r.kept()) << r.what << ": " << c.what;
            EXPECT_EQ(Drain(sp[0]), c.left) << r.what << ": " << c.what;
            close(sp[0]);
            close(sp[1]);
        }
    }
}

TEST_F(RecordTest, ReceiveThroughTheSocketsOwnConnection)
{
    // Port 0 lets the system pick a free port, which getsockname then reads back for the connect.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    delete pSock;
    pSock = new SOCK(AF_INET, SOCK_STREAM, 0);
    // The connection is completed by the listening socket's queue, so connect returns before
    // accept is called and one thread can play both sides.
    ASSERT_EQ(pSock->connect("127.0.0.1", ntohs(a.sin_port)), 0);
    int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    HEADER hdr = {0, 7, 8};
    // A descriptor of -1 selects the connection of pSock itself instead of a given stream.
    EXPECT_EQ(hdr.Send_HEADER_Struct(-1), 0);
    Bytes wire = Cat(Be(12), Cat(Be(7), Be(8)));
    Bytes got(12);
    // TCP may deliver the record in pieces; MSG_WAITALL waits for all 12 bytes, so a split
    // delivery does not fail the test.
    EXPECT_EQ(recv(peer, got.data(), 12, MSG_WAITALL), 12);
    EXPECT_EQ(got, wire);

    wire = Cat(Be(12), Cat(Be(70), Be(80)));
    ASSERT_EQ(send(peer, wire.data(), wire.size(), 0), 12);
    EXPECT_EQ(hdr.Recv_HEADER_Struct(-1), 0);
    EXPECT_EQ(hdr.CntCadr, 70u);
    EXPECT_EQ(hdr.UTime, 80u);
    close(peer);
    close(l);
}

// ---- receiving: the fields -------------------------------------------------------------

Bytes InitImage(const std::vector<Span>& extra)
{
    std::vector<Span> spans = {{0, {0x00, 0x00, 0x00, 0x70}},
                               {4, {0x00, 0x00, 0x01, 0x00}},  // HTotal 256
                               {16, {0x00, 0x00, 0x00, 0x40}}, // SizeFFT 64
                               {24, {0x00, 0x00, 0x03, 0xE8}}, // MaxVar 1000
                               {32, {0x00, 0x0F, 0x42, 0x40}}, // DTime 1000000
                               {36, {0xFF, 0xFF, 0xFC, 0x18}}, // MinSNR -1000
                               {40, {0x80, 0x00, 0x00, 0x00}}, // dBZconst INT_MIN
                               {48, Text("2024-05-01 12:00:00")}};
    spans.insert(spans.end(), extra.begin(), extra.end());
    return Image(112, spans);
}

TEST_F(RecordTest, InitDcDecodesEveryField)
{
    struct Case {
        const char* what;
        Bytes wire;
        int att_val;
        DWORD flags;
        unsigned b0, b24;
        // Flags is one big-endian number like the others: the bytes 00 00 00 01 give dw 1 and bit
        // b0, while 01 00 00 00 gives 0x01000000 and bit b24.
        std::string text;
    } cases[] = {
        {"att_val 0x0A, Flags 00 00 00 01", InitImage({{44, {0x00, 0x00, 0x00, 0x01}}, {111, {0x0A}}}), 10, 1, 1, 0,
         "2024-05-01 12:00:00"},
        {"att_val 0xF6, Flags 01 00 00 00", InitImage({{44, {0x01, 0x00, 0x00, 0x00}}, {111, {0xF6}}}), -10,
         0x01000000, 0, 1, "2024-05-01 12:00:00"},
        // A time text filling all 63 bytes: cut at its last byte, never
        // running on into att_val, be that byte 0 or not.
        {"63-byte time text, att_val 10", InitImage({{48, Repeat(63, 'x')}, {111, {0x0A}}}), 10, 0, 0, 0,
         std::string(62, 'x')},
        {"63-byte time text, att_val 0", InitImage({{48, Repeat(63, 'x')}}), 0, 0, 0, 0, std::string(62, 'x')},
    };
    // The text field covers offsets 48 to 110, directly before att_val at 111. With 63 x's the
    // byte at 110 has to become the NUL, which leaves 62 characters.
    for (const Case& c : cases) {
        Feed(c.wire);
        INIT_DC ic = {};
        ASSERT_EQ(ic.Recv_INIT_DC_Struct(Own()), 0) << c.what;
        EXPECT_EQ(ic.size, 112u);
        EXPECT_EQ(ic.HTotal, 256u);
        EXPECT_EQ(ic.SizeFFT, 64u);
        EXPECT_EQ(ic.MaxVar, 1000u);
        EXPECT_EQ(ic.DTime, 1000000u);
        EXPECT_EQ(ic.MinSNR, -1000);
        EXPECT_EQ(ic.dBZconst, INT32_MIN);
        EXPECT_EQ(ic.att_val, c.att_val) << c.what;
        EXPECT_EQ(ic.Flags.dw, c.flags) << c.what;
        EXPECT_EQ(ic.Flags.bit.b0, c.b0) << c.what;
        EXPECT_EQ(ic.Flags.bit.b24, c.b24) << c.what;
        EXPECT_EQ(std::string(ic.strRealTime), c.text) << c.what;
    }

    // A partial record: what it did not cover becomes 0 or empty.
    Feed(Image(52, {{0, {0x00, 0x00, 0x00, 0x34}}, {4, {0x00, 0x00, 0x00, 0x09}}, {48, Text("ab")}}));
    Feed(Text("SIG"));
    INIT_DC ic;
    // A non-zero fill, so that a zero found afterwards was written by the receive and is not left
    // over from the start.
    memset(&ic, 0x5A, sizeof ic);
    ASSERT_EQ(ic.Recv_INIT_DC_Struct(Own()), 0);
    EXPECT_EQ(ic.HTotal, 9u);
    EXPECT_EQ(ic.DTime, 0u);
    EXPECT_EQ(ic.Flags.dw, 0u);
    EXPECT_STREQ(ic.strRealTime, "ab");
    EXPECT_EQ(ic.att_val, 0);
    EXPECT_EQ(Left(), Text("SIG"));
}

TEST_F(RecordTest, RegisterDcEchoReplacesTheRequestAndEndsItsTexts)
{
    // In the second case both texts fill their fields, 64 and 32 bytes, without a NUL. The last
    // byte of each is given up for the end mark, leaving 63 and 31 characters.
    struct Case {
        const char* what;
        Bytes wire;
        std::string name, pass;
        DWORD pivdr, hraw;
    } cases[] = {
        {"grant", Image(108, {{0, {0x00, 0x00, 0x00, 0x6C}}, {4, Text("srv")}, {100, {0x00, 0x00, 0x00, 0x15}},
                              {104, {0x00, 0x00, 0x00, 0x09}}}),
         "srv", "", 0x15, 9},
        {"texts without a NUL", Image(108, {{0, {0x00, 0x00, 0x00, 0x6C}}, {4, Repeat(64, 'n')}, {68, Repeat(32, 'p')}}),
         std::string(63, 'n'), std::string(31, 'p'), 0, 0},
    };
    for (const Case& c : cases) {
        REGISTER_DC rdc = {};
        // The old Name is longer than the one received, so remains of it behind "srv" would be
        // found. The last byte stays 0 from the initialisation. Pass must likewise become empty
        // and not keep its old text.
        memset(rdc.Name, 'Q', sizeof rdc.Name - 1);
        strcpy(rdc.Pass, "secret");
        rdc.PIVDR = 0x14;
        rdc.HRaw = 3;
        Feed(c.wire);
        ASSERT_EQ(rdc.Recv_REGISTER_DC_Struct(Own()), 0) << c.what;
        EXPECT_EQ(std::string(rdc.Name), c.name) << c.what;
        EXPECT_EQ(std::string(rdc.Pass), c.pass) << c.what;
        EXPECT_EQ(rdc.PIVDR, c.pivdr) << c.what;
        EXPECT_EQ(rdc.HRaw, c.hraw) << c.what;
        // The texts are zero-filled behind their end.
        EXPECT_EQ(std::string(rdc.Name + c.name.size(), 64 - c.name.size()), std::string(64 - c.name.size(), '\0'));
        // A server that reads the whole image itself decodes it the same
        // way, byte for byte.
        REGISTER_DC direct = {};
        // Here even the last byte is filled, so the NUL at the end must come from Get_REGISTER_DC
        // itself.
        memset(direct.Name, 'Q', sizeof direct.Name);
        memset(direct.Pass, 'Q', sizeof direct.Pass);
        Get_REGISTER_DC(&direct, c.wire.data());
        EXPECT_EQ(memcmp(direct.Name, rdc.Name, sizeof rdc.Name), 0) << c.what;
        EXPECT_EQ(memcmp(direct.Pass, rdc.Pass, sizeof rdc.Pass), 0) << c.what;
        EXPECT_EQ(direct.PIVDR, c.pivdr) << c.what;
        EXPECT_EQ(direct.HRaw, c.hraw) << c.what;
    }
}

// ---- REGISTER_CC ----------------------------------------------------------------------------

TEST_F(RecordTest, RegisterCcReceiveTakesOnlyTheAnnouncedEntries)
{
    // Announces 5000 bytes, more than the largest record of 4208, so 792 must stay in the stream.
    // Entry i holds i + 1, which the loop at the end of the test checks.
    Bytes full = Image(5000, {{0, {0x00, 0x00, 0x13, 0x88}}, {4, Text("ctl")}, {108, {0x00, 0x00, 0x04, 0x00}}});
    for (DWORD i = 0; i < 1024; i++) {
        Bytes e = Be(i + 1);
        std::copy(e.begin(), e.end(), full.begin() + 112 + 4 * i);
    }
    // LogCnt decides which entries are written, not the size: with 112 bytes and LogCnt 3 no entry
    // arrives, yet the first three become 0. A negative count is stored and touches none. With
    // 1025 the 4208 bytes are consumed before the refusal, and only size changes. After a size of
    // 4, size holds that 4, unlike in the fixed records.
    struct Case {
        const char* what;
        Bytes wire;
        int result;
        DWORD size;
        int cnt;
        std::string name;
        std::vector<int> first4; // LogInd[0..3] afterwards; the rest is checked by pattern
        size_t left;
    } cases[] = {
        {"120 bytes, LogCnt 2",
         Image(120, {{0, {0x00, 0x00, 0x00, 0x78}},
                     {4, Text("ctl")},
                     {100, {0xFF, 0xFF, 0xFF, 0xFE}},
                     {104, {0x00, 0x00, 0x00, 0x03}},
                     {108, {0x00, 0x00, 0x00, 0x02}},
                     {112, {0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xF8}}}),
         0, 120, 2, "ctl", {7, -8, 99, 99}, 0},
        {"112 bytes, LogCnt 3", Image(112, {{0, {0x00, 0x00, 0x00, 0x70}}, {108, {0x00, 0x00, 0x00, 0x03}}}), 0, 112, 3,
         "", {0, 0, 0, 99}, 0},
        {"5000 bytes", full, 0, 4208, 1024, "ctl", {1, 2, 3, 4}, 792},
        {"negative LogCnt", Image(112, {{0, {0x00, 0x00, 0x00, 0x70}}, {108, {0xFF, 0xFF, 0xFF, 0xFD}}}), 0, 112, -3,
         "", {99, 99, 99, 99}, 0},
        {"LogCnt 1025 is refused",
         Image(4208, {{0, {0x00, 0x00, 0x10, 0x70}}, {4, Text("bad")}, {108, {0x00, 0x00, 0x04, 0x01}}}), -1, 4208, 5,
         "old", {99, 99, 99, 99}, 0},
        {"size 4", Cat(Be(4), Text("next")), -1, 4, 5, "old", {99, 99, 99, 99}, 4},
        {"Name without a NUL", Image(112, {{0, {0x00, 0x00, 0x00, 0x70}}, {4, Repeat(64, 'n')}, {68, Repeat(32, 'p')}}),
         0, 112, 0, std::string(63, 'n'), {99, 99, 99, 99}, 0},
    };
    static REGISTER_CC cc;
    for (const Case& c : cases) {
        cc = REGISTER_CC();
        strcpy(cc.Name, "old");
        cc.LogCnt = 5;
        // 99 marks an entry the receive did not touch.
        for (int& e : cc.LogInd)
            e = 99;
        Feed(c.wire);
        EXPECT_EQ(cc.Recv_REGISTER_CC_Struct(Own()), c.result) << c.what;
        EXPECT_EQ(cc.size, c.size) << c.what;
        EXPECT_EQ(cc.LogCnt, c.cnt) << c.what;
        EXPECT_EQ(std::string(cc.Name), c.name) << c.what;
        EXPECT_EQ(std::vector<int>(cc.LogInd, cc.LogInd + 4), c.first4) << c.what;
        // Entries from 4 on are written only by the 1024 case, which must hold i + 1 throughout.
        // In the others set is 4, so all of them must still be 99. The result is tested too
        // because a refused record keeps the old LogCnt of 5, which would otherwise look like five
        // received entries.
        int set = c.cnt > 4 && c.result == 0 ? c.cnt : 4;
        for (int i = 4; i < 1024; i++)
            ASSERT_EQ(cc.LogInd[i], i < set ? i + 1 : 99) << c.what << " entry " << i;
        EXPECT_EQ(Left().size(), c.left) << c.what;
    }
    // Looks at what the last case of the table left in cc, so that case has to stay last: its Pass
    // is 32 bytes without a NUL, cut to 31.
    EXPECT_EQ(cc.Pass[31], '\0');
    EXPECT_EQ(strlen(cc.Pass), 31u);

    // The fields of the first case.
    Feed(cases[0].wire);
    ASSERT_EQ(cc.Recv_REGISTER_CC_Struct(Own()), 0);
    EXPECT_EQ(cc.Priv, -2);
    EXPECT_EQ(cc.Ctrl, 3u);
}

// ---- accessors and the status block --------------------------------------------------------

TEST(RegisterDcBits, AccessorsReadWithMinusOneAndWriteOtherwise)
{
    enum Acc { PRIV, INT, VEL, VAR, RAW };
    // -1 alone means read; other negative arguments write. Privelege stores the low two bits of
    // its argument: 5 gives 1 and -2 gives 2. The others store 1 for anything but 0, so
    // Velocity(-5) sets its bit. Bits belonging to other accessors must survive, as in 0xFF with
    // Variance(0), which gives 0xEF.
    struct Case {
        DWORD before;
        Acc acc;
        int arg;
        int result;
        DWORD after;
    } cases[] = {
        {0x17, PRIV, -1, 3, 0x17},  {0x17, PRIV, 0, 0, 0x14},         {0, PRIV, 5, 1, 0x01},
        {0, PRIV, -2, 2, 0x02},     {0xFFFFFFFC, PRIV, 3, 3, 0xFFFFFFFF}, {0, INT, 1, 1, 0x04},
        {0, VEL, -5, 1, 0x08},      {0xFF, VAR, 0, 0, 0xEF},           {0x20, RAW, -1, 1, 0x20},
        {0xFFFFFFDF, RAW, -1, 0, 0xFFFFFFDF}, {0xFFFFFFFF, INT, -1, 1, 0xFFFFFFFF}, {0, RAW, 7, 1, 0x20},
    };
    for (const Case& c : cases) {
        REGISTER_DC r = {};
        r.PIVDR = c.before;
        // No accessor can return this, so a case the switch did not handle would fail the
        // comparison.
        int got = -99;
        switch (c.acc) {
        case PRIV: got = r.Privelege(c.arg); break;
        case INT: got = r.Intensity(c.arg); break;
        case VEL: got = r.Velocity(c.arg); break;
        case VAR: got = r.Variance(c.arg); break;
        case RAW: got = r.Spectrum(c.arg); break;
        }
        EXPECT_EQ(got, c.result) << c.acc << " " << c.arg << " on " << c.before;
        EXPECT_EQ(r.PIVDR, c.after) << c.acc << " " << c.arg << " on " << c.before;
    }
}

TEST(Srvinet, DecodesLittleEndianAtAnyOffsetAndEncodesTheSameBytes)
{
    // A block written by hand, placed at an odd offset of a frame buffer.
    Bytes block = Image(68, {{0, {0x04, 0x03, 0x02, 0x01}},   // frm 0x01020304
                             {4, {0xFF, 0xFF, 0xFF, 0xFF}},   // Tm -1
                             {8, {0x00, 0x00, 0x20, 0x41}},   // TPow 10.0
                             {12, {0x00, 0x00, 0x80, 0x3F}},  // NPw1 1.0
                             {16, {0x00, 0x00, 0xC0, 0xBF}},  // NPw2 -1.5
                             {40, {0x78, 0x56, 0x34, 0x12}},  // dwSTAT
                             {64, {0x00, 0x00, 0x00, 0x40}}}); // NorthP 2.0
    Bytes frame = Cat(Repeat(3, 0xEE), block);
    // Left uninitialised, so the zeros expected in CPw1 and dwGRST have to come from the block.
    SRVINET si;
    Get_SRVINET(&si, frame.data() + 3);
    EXPECT_EQ(si.frm, 0x01020304u);
    EXPECT_EQ(si.Tm, -1);
    EXPECT_EQ(si.TPow, 10.0f);
    EXPECT_EQ(si.NPw1, 1.0f);
    EXPECT_EQ(si.NPw2, -1.5f);
    EXPECT_EQ(si.CPw1, 0.0f);
    EXPECT_EQ(si.dwSTAT, 0x12345678u);
    EXPECT_EQ(si.dwGRST, 0u);
    EXPECT_EQ(si.NorthP, 2.0f);

    // The fill differs from the block's zeros, so a byte that Put_SRVINET skips shows up in the
    // comparison. Starting at offset 1 also tests an odd address for writing, and the first byte
    // shows that nothing is written ahead of it.
    Bytes out = Repeat(69, 0xEE);
    Put_SRVINET(out.data() + 1, &si);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), block);
    EXPECT_EQ(out[0], 0xEE);
}

} // namespace
