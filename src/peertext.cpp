// Escaped form of peer text; see peertext.h.
#include "peertext.h"

namespace {

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// The escaped form of one control byte into form; returns its length.
size_t EscapeOne(unsigned char c, char* form)
{
    static const char HEX[] = "0123456789abcdef";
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
        form[1] = 'x';
        form[2] = HEX[c >> 4];
        form[3] = HEX[c & 0x0f];
        return 4;
    }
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
