// The recording format (header, pieces, what a reader refuses) and the
// follower of the server's dialogue that keeps the password out of a
// recording. Expected bytes are written out from the format's field table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files.h"
#include "recording.h"
#include "records.h"
#include "streamtrack.h"

namespace {

std::string Bytes(const BYTE* p, size_t n)
{
    return std::string((const char*)p, n);
}

// A recording image put together by hand: header, then pieces.
std::string Header(uint32_t version)
{
    return std::string("RADARREC") + ts::Be32(version);
}

std::string Piece(uint64_t t_us, const std::string& data, uint32_t len)
{
    return ts::Be32((uint32_t)(t_us >> 32)) + ts::Be32((uint32_t)t_us) + ts::Be32(len) + data;
}

std::string Piece(uint64_t t_us, const std::string& data)
{
    return Piece(t_us, data, (uint32_t)data.size());
}

struct ReadAll {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    REC_RESULT last = REC_END;
    std::string msg;
    int open_rc = 0;
};

ReadAll ReadRecording(const std::string& path)
{
    ReadAll r;
    REC_READER rd;
    char msg[256] = "";
    r.open_rc = OpenRecording(&rd, path.c_str(), msg, sizeof msg);
    if (r.open_rc != 0) {
        r.msg = msg;
        return r;
    }
    static BYTE buf[REC_PIECE_MAX];
    uint64_t t = 0;
    DWORD len = 0;
    while ((r.last = NextPiece(&rd, &t, &len, buf, msg, sizeof msg)) == REC_PIECE)
        r.pieces.emplace_back(t, Bytes(buf, len));
    r.msg = msg;
    CloseRecording(&rd);
    return r;
}

class RecordingTest : public ::testing::Test {
protected:
    ts::TempDir tmp{"recording-"};
    std::string file = tmp.File("rec");
};

TEST_F(RecordingTest, WriterLaysOutHeaderAndPiecesBigEndian)
{
    int fd = CreateRecording(file.c_str());
    ASSERT_GE(fd, 0);
    const BYTE a[] = {'a', 'b', 'c'};
    const BYTE b[] = {0x00, 0xFF};
    // A time above 32 bits: a night is longer than 71 minutes of microseconds.
    ASSERT_EQ(AppendPiece(fd, 0x0000000123456789ull, a, sizeof a), 0);
    ASSERT_EQ(AppendPiece(fd, 0x0000000123456790ull, b, sizeof b), 0);
    close(fd);
    std::string want = "RADARREC" + std::string("\x00\x00\x00\x01", 4) +
                       std::string("\x00\x00\x00\x01\x23\x45\x67\x89", 8) +
                       std::string("\x00\x00\x00\x03", 4) + "abc" +
                       std::string("\x00\x00\x00\x01\x23\x45\x67\x90", 8) +
                       std::string("\x00\x00\x00\x02", 4) + std::string("\x00\xFF", 2);
    EXPECT_EQ(ts::ReadFile(file), want);

    ReadAll r = ReadRecording(file);
    ASSERT_EQ(r.open_rc, 0) << r.msg;
    EXPECT_EQ(r.last, REC_END);
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_EQ(r.pieces[0].first, 0x123456789ull);
    EXPECT_EQ(r.pieces[0].second, "abc");
    EXPECT_EQ(r.pieces[1].second, std::string("\x00\xFF", 2));
}

TEST_F(RecordingTest, ExistingFileIsNeverOpened)
{
    ASSERT_EQ(ts::WriteFile(file, "keep me"), 0);
    errno = 0;
    EXPECT_EQ(CreateRecording(file.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ts::ReadFile(file), "keep me");
}

struct BrokenCase {
    const char* what;
    std::string image;
    size_t whole;         // pieces read before the break
    const char* message;  // what the message holds, the byte offset among it
};

TEST_F(RecordingTest, BrokenFileIsReadUpToItsLastWholePiece)
{
    const std::string one = Piece(10, "first");   // bytes 12 to 28
    const std::string two = Piece(20, "second!"); // bytes 29 to 47
    const BrokenCase cases[] = {
        {"ends inside a piece's bytes", Header(1) + one + two.substr(0, two.size() - 3), 1,
         "truncated piece at byte offset 29: 4 of 7 bytes"},
        {"ends inside a piece head", Header(1) + one + two.substr(0, 5), 1,
         "truncated piece head at byte offset 29: 5 of 12 bytes"},
        {"length 0", Header(1) + one + Piece(20, "", 0), 1,
         "damaged piece length 0 at byte offset 37"},
        {"length beyond the limit", Header(1) + one + Piece(20, "xy", 0x7FFFFFFF), 1,
         "damaged piece length 2147483647 at byte offset 37"},
        {"time runs back", Header(1) + one + Piece(5, "late"), 1,
         "damaged piece time at byte offset 29"},
        {"first piece cut", Header(1) + one.substr(0, 14), 0,
         "truncated piece at byte offset 12: 2 of 5 bytes"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ts::WriteFile(file, c.image), 0);
        ReadAll r = ReadRecording(file);
        ASSERT_EQ(r.open_rc, 0) << r.msg;
        EXPECT_EQ(r.last, REC_BROKEN);
        EXPECT_EQ(r.pieces.size(), c.whole);
        EXPECT_NE(r.msg.find(c.message), std::string::npos) << r.msg;
    }
}

// The edges of what a reader takes: pieces that arrived in the same
// microsecond (a relay's receives can), and a piece of the largest length.
TEST_F(RecordingTest, ReaderTakesPiecesAtTheEdgesOfTheFormat)
{
    const std::string largest((size_t)REC_PIECE_MAX, 'x');
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::string>> pieces;
    } const cases[] = {
        {"two pieces of the same time", {{10, "first"}, {10, "second"}, {11, "third"}}},
        {"a piece of the largest length", {{10, "before"}, {20, largest}, {30, "after"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = Header(1);
        for (const auto& p : c.pieces)
            image += Piece(p.first, p.second);
        ASSERT_EQ(ts::WriteFile(file, image), 0);
        ReadAll r = ReadRecording(file);
        ASSERT_EQ(r.open_rc, 0) << r.msg;
        EXPECT_EQ(r.last, REC_END) << r.msg;
        EXPECT_TRUE(r.pieces == c.pieces) << r.pieces.size() << " pieces read";
    }
}

TEST_F(RecordingTest, HeaderRefusals)
{
    const std::pair<std::string, const char*> cases[] = {
        {Header(2) + Piece(0, "x"), "format version 2, newer than version 1"},
        {Header(0x01000000), "format version 16777216, newer than version 1"},
        {"RADARREX" + ts::Be32(1), "not a radarsim recording"},
        {"RADARRE", "truncated header: 7 of 12 bytes"},
        {"", "truncated header: 0 of 12 bytes"},
        {Header(0), "format version 0 at byte offset 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_EQ(ts::WriteFile(file, c.first), 0);
        ReadAll r = ReadRecording(file);
        EXPECT_EQ(r.open_rc, -1);
        EXPECT_NE(r.msg.find(c.second), std::string::npos) << r.msg;
    }
}

// ---- the dialogue follower ---------------------------------------------------

// A server's side of a session: answer, echo, parameter block, one frame,
// a second parameter block with another layout, one frame, the end.
struct Session {
    std::string bytes;
    std::vector<size_t> pass_at; // where each echo's password field begins
    size_t first_signature = 0;
    size_t trmnt = 0;
};

Session MakeSession()
{
    Session s;
    ts::RegisterDcFields echo;
    echo.Name = "atten";
    echo.Pass = "hunter2";
    ts::InitDcFields ic;
    ic.HTotal = 3;
    ic.Flags = 1; // two channels
    ic.SizeFFT = 4;
    s.bytes = std::string("Data client ok", 15);
    s.pass_at.push_back(s.bytes.size() + 68);
    s.bytes += ts::RegisterDcBytes(echo);
    s.first_signature = s.bytes.size();
    s.bytes += "PARAM..." + ts::InitDcBytes(ic);
    s.pass_at.push_back(s.bytes.size() + 68);
    s.bytes += ts::RegisterDcBytes(echo);
    // intensity and variance, 16 bit, 2 channels x 3 heights: 2 x 12 + 68;
    // the body holds the password's text, which must stay as it is.
    std::string body = "hunter2" + std::string(2 * 12 + 68 - 7, '\x01');
    s.bytes += "RDATA..." + ts::HeaderBytes(1, 2) + body;
    // Velocity and spectrum as well, 8 bit: 3 x 6 + 4 x 2 + 68.
    echo.PIVDR = ts::PIV_INT | ts::PIV_VEL | ts::PIV_VAR | ts::PIV_RAW | 1;
    s.bytes += "SSPND...PARAM..." + ts::InitDcBytes(ic);
    s.pass_at.push_back(s.bytes.size() + 68);
    s.bytes += ts::RegisterDcBytes(echo);
    s.bytes += "RDATA..." + ts::HeaderBytes(2, 3) + "hunter2" + std::string(18 + 8 + 68 - 7, '\x02');
    s.trmnt = s.bytes.size();
    s.bytes += "TRMNT...";
    return s;
}

TEST_F(RecordingTest, ReplayPacingIsBoundedAndAlwaysConverts)
{
    EXPECT_EQ(ReplayGapUs(2000000), 2000000u);
    EXPECT_EQ(ReplayGapUs((uint64_t)1 << 62), (uint64_t)REPLAY_GAP_MAX_S * 1000000u);
    struct {
        uint64_t recorded_us;
        double speed;
        uint64_t want;
    } const rows[] = {
        {2000000, 4.0, 500000},
        {2000000, 0.5, 4000000},
        {UINT64_MAX, 0.5, REPLAY_WAIT_MAX_US},    // beyond the integer's range
        {(uint64_t)1 << 62, 1e-300, REPLAY_WAIT_MAX_US},
        {1, 1e9, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ScaledWaitUs(r.recorded_us, r.speed), r.want) << r.recorded_us << " / " << r.speed;
}

TEST(StreamTrackTest, PasswordLeavesEveryEchoAndNothingElseChanges)
{
    Session s = MakeSession();
    std::string want = s.bytes;
    for (size_t at : s.pass_at)
        want.replace(at, 32, std::string(32, '\0'));
    // Whole, and in pieces of every size from 1 byte up: the follower must
    // not depend on where the relay's receives cut the stream.
    for (size_t step : {s.bytes.size(), (size_t)1, (size_t)7, (size_t)64}) {
        SCOPED_TRACE(step);
        std::string got = s.bytes;
        STREAM_TRACK t;
        StartTrack(&t);
        for (size_t at = 0; at < got.size(); at += step) {
            size_t n = std::min(step, got.size() - at);
            TrackServerBytes(&t, (BYTE*)&got[at], n);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.find("hunter2"), want.find("hunter2")); // the frame bodies keep it
        EXPECT_EQ(t.loop_start, s.first_signature);
        EXPECT_EQ(t.trmnt_pos, s.trmnt);
        EXPECT_EQ(t.trmnt_end, s.bytes.size());
        EXPECT_EQ(t.part, TP_SIGNATURE) << "in step with the dialogue at the end";
    }
}

// Passwords of every length up to the field's width, the longest with no
// NUL after it: no byte of any of them is left in an echo.
TEST(StreamTrackTest, PasswordOfEveryLengthLeavesNoByte)
{
    for (size_t len : {(size_t)1, (size_t)31, (size_t)32}) {
        SCOPED_TRACE(len);
        std::string pw;
        for (size_t i = 0; i < len; i++)
            pw += (char)('A' + i % 26);
        ts::RegisterDcFields echo;
        echo.Name = "atten";
        echo.Pass = pw;
        ts::InitDcFields ic;
        ic.HTotal = 2;
        const std::string answer("Data client", 12);
        const std::string bytes = answer + ts::RegisterDcBytes(echo) + "PARAM..." + ts::InitDcBytes(ic) +
                                  ts::RegisterDcBytes(echo);
        const size_t pass_at[] = {answer.size() + 68, bytes.size() - 108 + 68};
        std::string got = bytes;
        STREAM_TRACK t;
        StartTrack(&t);
        EXPECT_EQ(TrackServerBytes(&t, (BYTE*)&got[0], got.size()), got.size());
        std::string want = bytes;
        for (size_t at : pass_at)
            want.replace(at, 32, std::string(32, '\0'));
        EXPECT_EQ(got, want) << "a byte of the password is left";
    }
}

TEST(StreamTrackTest, BodyLengthFollowsTheGrant)
{
    // Rows from the frame layout's worked examples.
    EXPECT_EQ(TrackedBodyLength(100, 256, 1, ts::PIV_INT | ts::PIV_VAR), 868u);
    EXPECT_EQ(TrackedBodyLength(100, 256, 0, ts::PIV_INT | ts::PIV_VAR | 1), 268u);
    EXPECT_EQ(TrackedBodyLength(100, 256, 0, ts::PIV_INT | ts::PIV_VAR | ts::PIV_RAW), 1492u);
}

TEST(StreamTrackTest, UnknownSignatureStopsFollowing)
{
    ts::RegisterDcFields echo;
    echo.Pass = "pw";
    std::string bytes = std::string("Data client", 12) + ts::RegisterDcBytes(echo) + "BOGUS..." +
                        ts::RegisterDcBytes(echo);
    std::string got = bytes;
    STREAM_TRACK t;
    StartTrack(&t);
    // The bytes before the unknown signature may be recorded, none after.
    EXPECT_EQ(TrackServerBytes(&t, (BYTE*)&got[0], got.size()), 12u + 108u);
    EXPECT_EQ(t.part, TP_OPAQUE);
    EXPECT_EQ(t.lost_at, 12u + 108u);
    // The first echo lost its password; after the unknown signature
    // nothing is touched, as a client would not read it either.
    EXPECT_EQ(got.substr(12 + 68, 2), std::string(2, '\0'));
    EXPECT_EQ(got.substr(got.size() - 108), bytes.substr(bytes.size() - 108));
}

// A record that announces no more than its size field cannot be followed
// (a client takes nothing after the field): the stream leaves the dialogue
// at the record's first byte. Five bytes is the least that is followed.
TEST(StreamTrackTest, RecordSizeOfFourOrLessStopsFollowing)
{
    const std::string answer("Data client", 12);
    ts::RegisterDcFields echo;
    echo.Pass = "pw";
    const std::string whole = ts::RegisterDcBytes(echo);
    for (uint32_t size : {0u, 3u, 4u, 5u}) {
        SCOPED_TRACE(size);
        ts::RegisterDcFields announced = echo;
        announced.size = size;
        std::string bytes = answer + ts::RegisterDcBytes(announced) + whole;
        std::string got = bytes;
        STREAM_TRACK t;
        StartTrack(&t);
        size_t kept = TrackServerBytes(&t, (BYTE*)&got[0], got.size());
        if (size <= 4) {
            EXPECT_EQ(kept, answer.size());
            EXPECT_EQ(t.part, TP_OPAQUE);
            EXPECT_EQ(t.lost_at, answer.size());
        } else {
            // Followed as a record of 5 bytes; the rest is no signature.
            EXPECT_EQ(kept, answer.size() + 5);
        }
    }
}

} // namespace
