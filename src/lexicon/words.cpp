// Word characters and case folding for the lexicon's matching.
#include "lexicon/words.h"

#include "base/utf8.h"

// Sorts codepoints by fixed ranges, with no locale involved. fold_text steps through a string with
// decode_at, passes each codepoint to fold_codepoint and builds the folded copy. In word_codepoint
// the ranges are exclusions: from U+00C0 up, what no line rules out counts as part of a word.
bool word_codepoint(int32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;  // ª µ º
    if (c == 0xD7 || c == 0xF7) return false;                  // × ÷
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, currency
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;  // fullwidth punctuation
    if (c >= 0xFF1A && c <= 0xFF20) return false;
    return true;
}

int32_t fold_codepoint(int32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c == 0x2019) return '\'';  // the typographic apostrophe is the plain one
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Capitals and small letters alternate here, and the capital's parity changes between the
    // ranges: 0x100 becomes 0x101, but 0x139 becomes 0x13A.
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

size_t decode_at(const char* text, size_t length, size_t i, int32_t* c) {
    const int n = utf8_decode(reinterpret_cast<const unsigned char*>(text) + i, length - i, c);
    // Counting an undecodable byte as one step keeps a caller's loop moving.
    if (n <= 0) {
        *c = static_cast<unsigned char>(text[i]);
        return 1;
    }
    return static_cast<size_t>(n);
}

std::string fold_text(const char* s, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        int32_t c = 0;
        const size_t n = decode_at(s, length, i, &c);
        if (fold_codepoint(c) == c) {
            out.append(s + i, n);  // as it was, also bytes that are no UTF-8
        } else {
            // The folded form can be shorter: U+2019 takes three bytes and becomes one, so offsets
            // into the result are not offsets into s.
            utf8_append(&out, fold_codepoint(c));
        }
        i += n;
    }
    return out;
}
