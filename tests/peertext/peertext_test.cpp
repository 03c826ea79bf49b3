// The escaped form of peer text: what changes, what passes unchanged, and
// that the output never overruns its buffer.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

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

} // namespace
