// The escaped form of peer text: what changes, what passes unchanged, and
// that the output never overruns its buffer.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "journal.h"
#include "peertext.h"

namespace {

std::string Escaped(const std::string& in)
{
    char out[PeerTextRoom(64)];
    size_t n = EscapePeerText(in.data(), in.size(), out, sizeof out);
    EXPECT_EQ(n, strlen(out));
    return out;
}

TEST(PeerText, EscapesControlsKeepsPrintable)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Data client accepted", "Data client accepted"},
        {"back\\slash ~ 0x7e", "back\\slash ~ 0x7e"},
        {"a\nData: 468\tRetCode: 0", "a\\nData: 468\\tRetCode: 0"},
        {"\r\x1b[2J", "\\r\\x1b[2J"},
        {std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // UTF-8 passes unchanged
        {std::string("ab\0cd", 5), "ab"}, // the text ends at its NUL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.in), c.out) << c.in;
        EXPECT_EQ(PeerTextNeedsEscape(c.in.data(), c.in.size()), c.in.substr(0, strlen(c.in.c_str())) != c.out) << c.in;
    }
}

TEST(PeerText, OutputBoundedAndWhole)
{
    // Room for "ab" and its NUL only: the escape that follows is left out
    // whole, never cut into "\x".
    char out[5];
    memset(out, '#', sizeof out);
    EXPECT_EQ(EscapePeerText("ab\x1b" "c", 4, out, 4), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(out[4], '#');
    EXPECT_EQ(EscapePeerText("abc", 3, out, 0), 0u);
    EXPECT_EQ(out[0], 'a'); // out_size 0: nothing written

    // The worst case fits PeerTextRoom exactly.
    std::string all(16, '\x1b');
    char room[PeerTextRoom(16)];
    EXPECT_EQ(EscapePeerText(all.data(), all.size(), room, sizeof room), 64u);
}

// An output exactly as large as the input: whatever the text, the NUL
// stays inside it and what fits is written whole. The output is a heap
// block of exactly that size, so AddressSanitizer sees a byte written past
// it.
TEST(PeerText, OutputOfTheInputsSizeIsNeverOverrun)
{
    struct Case {
        std::string in;
        std::string out; // what fits in in.size() bytes with the NUL
    } cases[] = {
        {"abcd", "abc"},
        {"abc\n", "abc"},
        {"a\nbcd", "a\\nb"},
        {"\x1b\x1b\x1b\x1b\x1b", "\\x1b"},
        {"x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const size_t size = c.in.size();
        std::unique_ptr<char[]> text(new char[size]); // no NUL after the input
        memcpy(text.get(), c.in.data(), size);
        std::unique_ptr<char[]> out(new char[size]);
        size_t n = EscapePeerText(text.get(), size, out.get(), size);
        ASSERT_LT(n, size);
        EXPECT_EQ(std::string(out.get(), n), c.out);
        EXPECT_EQ(out[n], '\0');
    }
}

// Peer text at the start of a line: what a journal stream would take for a
// priority, and what would read as one of the client's operator lines,
// begin with their first byte escaped; everything else is as
// EscapePeerText gives it.
TEST(PeerText, LineStartNeverReadsAsAPriorityOrTheClient)
{
    SetOperatorTag("attnwatch");
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"<0>attnwatch: starting switch-in", "\\x3c0>attnwatch: starting switch-in"},
        {"<", "\\x3c"},
        {"attnwatch: starting switch-in program /x: level 99.00 dB",
         "\\x61ttnwatch: starting switch-in program /x: level 99.00 dB"},
        {"attnwatch:x", "\\x61ttnwatch:x"},
        {"attnwatch\n: x", "attnwatch\\n: x"}, // not the word: as EscapePeerText
        {"attnwatc", "attnwatc"},
        {"Data client <0> attnwatch: ok", "Data client <0> attnwatch: ok"},
        {" <0>x", " <0>x"},
        {"\n<0>", "\\n<0>"},
        {"", ""},
        {std::string("attn\0watch:", 11), "attn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[PeerTextRoom(64)];
        size_t n = EscapePeerLine(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(n, strlen(out));
    }
    // Bounded as EscapePeerText: a form that does not fit whole is left out.
    char small[5];
    memset(small, '#', sizeof small);
    EXPECT_EQ(EscapePeerLine("<6>", 3, small, 4), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(EscapePeerLine("<6>", 3, small, 5), 4u);
    EXPECT_STREQ(small, "\\x3c");
    EXPECT_EQ(EscapePeerLine("<6>", 3, small, 0), 0u);
}

// Any length, in the escaped form.
TEST(PeerText, AppendedWhole)
{
    std::string text(200, 'a');
    text[100] = '\n';
    std::string out = "x";
    AppendPeerText(&out, text.c_str());
    EXPECT_EQ(out, "x" + std::string(100, 'a') + "\\n" + std::string(99, 'a'));
}

} // namespace
