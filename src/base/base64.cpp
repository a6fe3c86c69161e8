// Base64 encoding, three bytes to four characters.
#include "base/base64.h"

#include <cstdint>

// Packs each three bytes into a 24-bit number and reads it back as four 6-bit indexes into the
// alphabet, so "Man" becomes "TWFu". What out already holds is kept.
void base64_append(std::string& out, const void* bytes, size_t count) {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* b = static_cast<const uint8_t*>(bytes);
    out.reserve(out.size() + (count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes remain, with zero bits in place of the absent ones: "M" gives "TQ==" and
    // "Ma" gives "TWE=".
    if (i < count) {
        const bool two = i + 1 < count;
        const uint32_t v = (uint32_t{b[i]} << 16) | (two ? uint32_t{b[i + 1]} << 8 : 0);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += two ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
}
