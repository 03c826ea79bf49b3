// Escaped form of peer text; see peertext.h.
#include "peertext.h"

#include <cstring>

#include "journal.h"

namespace {

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// "\xHH" of any byte into form; returns its length.
size_t HexForm(unsigned char c, char* form)
{
    static const char HEX[] = "0123456789abcdef";
    form[0] = '\\';
    form[1] = 'x';
    form[2] = HEX[c >> 4];
    form[3] = HEX[c & 0x0f];
    return 4;
}

// The escaped form of one control byte into form; returns its length.
size_t EscapeOne(unsigned char c, char* form)
{
    form[0] = '\\';
    switch (c) {
    case '\n':
        form[1] = 'n';
        return 2;
    case '\r':
        form[1] = 'r';
        return 2;
    case '\t':
        form[1] = 't';
        return 2;
    default:
        return HexForm(c, form);
    }
}

// Whether the first len bytes of text (up to a NUL) begin with word.
bool BeginsWith(const char* text, size_t len, const char* word)
{
    size_t n = strlen(word);
    return n <= len && strncmp(text, word, n) == 0;
}

// Text that must not begin a line as it stands: see EscapePeerLine.
bool ReservedLineStart(const char* text, size_t len)
{
    const char* word = OperatorWord();
    return BeginsWith(text, len, "<") || (word[0] != '\0' && BeginsWith(text, len, word));
}

} // namespace

size_t EscapePeerText(const char* text, size_t len, char* out, size_t out_size)
{
    if (out_size == 0)
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < len && text[i] != '\0'; i++) {
        unsigned char c = (unsigned char)text[i];
        char form[PEERTEXT_ESCAPE_MAX];
        size_t flen = 1;
        if (IsControl(c))
            flen = EscapeOne(c, form);
        else
            form[0] = (char)c;
        if (n + flen >= out_size)
            break;
        for (size_t j = 0; j < flen; j++)
            out[n++] = form[j];
    }
    out[n] = '\0';
    return n;
}

bool PeerTextNeedsEscape(const char* text, size_t len)
{
    for (size_t i = 0; i < len && text[i] != '\0'; i++)
        if (IsControl((unsigned char)text[i]))
            return true;
    return false;
}

void AppendPeerText(std::string* out, const char* text)
{
    size_t len = strlen(text);
    if (!PeerTextNeedsEscape(text, len)) {
        out->append(text, len);
        return;
    }
    // In pieces whose escaped form always fits the buffer whole.
    const size_t PIECE = 63;
    char piece[PeerTextRoom(PIECE)];
    for (size_t at = 0; at < len; at += PIECE) {
        size_t n = len - at < PIECE ? len - at : PIECE;
        out->append(piece, EscapePeerText(text + at, n, piece, sizeof piece));
    }
}

std::string ShownPeerText(const char* text)
{
    std::string s;
    AppendPeerText(&s, text);
    return s;
}

size_t EscapePeerLine(const char* text, size_t len, char* out, size_t out_size)
{
    if (out_size == 0 || len == 0 || !ReservedLineStart(text, len))
        return EscapePeerText(text, len, out, out_size);
    char form[PEERTEXT_ESCAPE_MAX];
    size_t flen = HexForm((unsigned char)text[0], form);
    if (flen >= out_size) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, form, flen);
    return flen + EscapePeerText(text + 1, len - 1, out + flen, out_size - flen);
}
