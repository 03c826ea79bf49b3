// Text that comes from a peer (the server's answer, names and times in its
// records, a client's name) is printed and logged with its control
// characters in a visible escaped form, so that a newline or an escape
// sequence in it can neither forge an output line nor drive the operator's
// terminal. Printable text, backslashes included, passes unchanged.
#ifndef PEERTEXT_H
#define PEERTEXT_H

#include <cstddef>
#include <string>

enum {
    PEERTEXT_ESCAPE_MAX = 4 // "\xHH": the longest form of one input byte
};

// Room that EscapePeerText needs for len input bytes, its NUL included.
constexpr size_t PeerTextRoom(size_t len)
{
    return len * PEERTEXT_ESCAPE_MAX + 1;
}

// Writes the first len bytes of text (or fewer, up to a NUL) into out in the
// escaped form: "\n", "\r", "\t" for those three, "\xHH" (two lower-case hex
// digits) for every other byte below 0x20 and for 0x7f; every other byte as
// it is. out always ends in a NUL; a byte whose form does not fit whole is
// left out with everything after it. Returns the characters written, the
// NUL not counted.
size_t EscapePeerText(const char* text, size_t len, char* out, size_t out_size);

// True when the first len bytes of text (up to a NUL) hold a byte that
// EscapePeerText would change.
bool PeerTextNeedsEscape(const char* text, size_t len);

// Appends text (up to its NUL) to out in the escaped form, whatever its
// length; printable text goes in exactly as it is.
void AppendPeerText(std::string* out, const char* text);

// The same as a string of its own, for a value in a line.
std::string ShownPeerText(const char* text);

// The escaped form, as EscapePeerText, of peer text that begins a line of
// the client's output. Its first byte goes in the "\xHH" form as well when
// the text begins with "<", which a journal stream would take for a
// priority prefix "<N>", or with the program's operator tag and its colon
// ("attnwatch:"), which begin its own operator lines: so no peer can set a
// line's priority or pass for the program. Any other text comes out as EscapePeerText gives it.
size_t EscapePeerLine(const char* text, size_t len, char* out, size_t out_size);

#endif
