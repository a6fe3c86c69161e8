// Byte-order marks, UTF-16 and NUL bytes of speak's input.
#include "tools/cli/text_decoder.h"

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; feed_utf16 sees to both. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void append_utf8(uint32_t c, std::string* out) {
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

std::string nul_at(uint64_t offset) {
    return "holds a NUL byte at byte " + std::to_string(offset) +
           ": it is not UTF-8 text (UTF-16 is read when it starts with a byte-order mark)";
}

// The whole buffer is searched before anything is appended, so a refused one adds nothing to out.
// Other bytes pass through unchanged, so a character split between two reads comes out whole.
std::string feed_utf8(TextDecoder* d, const char* bytes, size_t count, std::string* out) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] == '\0') return nul_at(d->offset + i);
    out->append(bytes, count);
    d->offset += count;
    return {};
}

// UTF-16 code units, two bytes each; a pair of surrogates makes one character.
std::string feed_utf16(TextDecoder* d, const char* bytes, size_t count, std::string* out) {
    // Kept between calls, so a read may end anywhere, even within a unit. It holds up to three
    // bytes while waiting: a high surrogate and the first byte of the next unit.
    std::string& held = d->odd;
    for (size_t i = 0; i < count; ++i) {
        held += bytes[i];
        d->offset++;
        if (held.size() % 2 != 0) continue;
        const size_t n = held.size();
        const auto b0 = static_cast<unsigned char>(held[n - 2]);
        const auto b1 = static_cast<unsigned char>(held[n - 1]);
        const uint32_t unit = d->encoding == TextDecoder::UTF16LE ? (b1 << 8 | b0) : (b0 << 8 | b1);
        // Offset already counts both bytes of this unit, so its start is two back.
        const uint64_t at = d->offset - 2;
        // Four bytes are reached only when a high surrogate was left in held below.
        if (n == 4) {  // a high surrogate, then this
            const auto h0 = static_cast<unsigned char>(held[0]);
            const auto h1 = static_cast<unsigned char>(held[1]);
            const uint32_t high =
                d->encoding == TextDecoder::UTF16LE ? (h1 << 8 | h0) : (h0 << 8 | h1);
            // The position named is the high surrogate's, which lacks its partner, not this
            // unit's.
            if (unit < 0xDC00 || unit > 0xDFFF)
                return "is not valid UTF-16 at byte " + std::to_string(at - 2);
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
            held.clear();
            continue;
        }
        // held is not cleared here; that is what makes the next unit arrive as the second half of
        // a pair.
        if (unit >= 0xD800 && unit <= 0xDBFF) continue;  // wait for its low half
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return "is not valid UTF-16 at byte " + std::to_string(at);
        if (unit == 0) return nul_at(at);
        append_utf8(unit, out);
        held.clear();
    }
    return {};
}

}  // namespace

std::string text_decoder_feed(TextDecoder* d, const char* bytes, size_t count, std::string* out) {
    if (d->encoding == TextDecoder::UNKNOWN) {
        // The encoding is told by the first bytes: hold them until three
        // came (a UTF-8 mark's length), or the input ends.
        d->head.append(bytes, count);
        if (d->head.size() < 3) return {};
        // A copy, because d->head is emptied while its bytes are still to be decoded. The call
        // below cannot come back into this branch, as the encoding is set by then.
        const std::string head = d->head;
        d->head.clear();
        d->encoding = TextDecoder::UTF8;
        size_t mark = 0;
        if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            mark = 3;
        } else if (head.compare(0, 2, "\xFF\xFE") == 0) {
            d->encoding = TextDecoder::UTF16LE;
            mark = 2;
        } else if (head.compare(0, 2, "\xFE\xFF") == 0) {
            d->encoding = TextDecoder::UTF16BE;
            mark = 2;
        }
        // The mark counts as taken, so positions in messages are those in the file itself.
        d->offset = mark;
        return text_decoder_feed(d, head.data() + mark, head.size() - mark, out);
    }
    if (d->encoding == TextDecoder::UTF8) return feed_utf8(d, bytes, count, out);
    return feed_utf16(d, bytes, count, out);
}

std::string text_decoder_finish(TextDecoder* d, std::string* out) {
    if (d->encoding == TextDecoder::UNKNOWN) {
        // Fewer than three bytes in all: only a UTF-16 mark could be there.
        d->encoding = TextDecoder::UTF8;
        const std::string head = d->head;
        d->head.clear();
        // A file of just a UTF-16 mark is an empty text, not an error.
        if (head.size() == 2 && (head == "\xFF\xFE" || head == "\xFE\xFF")) return {};
        return feed_utf8(d, head.data(), head.size(), out);
    }
    // Input ended inside a unit or after a high surrogate. For FF FE 41 00 42 the offset is 5 and
    // one byte is held, so byte 4 is named.
    if (!d->odd.empty())
        return "is not valid UTF-16 at byte " + std::to_string(d->offset - d->odd.size());
    return {};
}
