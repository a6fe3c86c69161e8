// The UTF-8 decoder (the lead byte gives the length, continuation bytes
// give their low six bits) and encoder.
#include "base/utf8.h"

// Decoding takes the payload bits of the lead byte and shifts in six more for each continuation
// byte: E2 82 AC starts as 2, becomes 0x82, then 0x20AC. Encoding does the reverse, choosing the
// length by the size of the codepoint.
int utf8_decode(const unsigned char* p, size_t available, int32_t* codepoint) {
    if (available == 0) return 0;
    const unsigned lead = p[0];
    int32_t c;
    int continuation;
    if (lead < 0x80) {
        c = static_cast<int32_t>(lead);
        continuation = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        c = static_cast<int32_t>(lead & 0x1F);
        continuation = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        c = static_cast<int32_t>(lead & 0x0F);
        continuation = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        c = static_cast<int32_t>(lead & 0x07);
        continuation = 3;
    } else {
        c = static_cast<int32_t>(lead);
        continuation = 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the buffer
    // is not read past it, and *codepoint stays unset.
    if (static_cast<size_t>(continuation) + 1 > available) return 0;
    for (int i = 1; i <= continuation; i++) c = (c << 6) | static_cast<int32_t>(p[i] & 0x3F);
    *codepoint = c;
    return continuation + 1;
}

// Each form is used up to the bits it can carry: 7, 11, 16, then 21. 0x20AC needs 14, so it takes
// three bytes, E2 82 AC.
void utf8_append(std::string* out, int32_t c) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
