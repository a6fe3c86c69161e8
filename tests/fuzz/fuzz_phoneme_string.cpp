// Arbitrary bytes through the decoder and filter of espeak-ng's phoneme
// strings (phoneme_string_collect).
//
// Input: one control byte, then the bytes of one or more phoneme strings
// separated by NULs, collected one after another as phonemize does with the
// clauses of a text. The control byte picks the bound (max) and the starting
// count. The strings live in a heap buffer that ends exactly at the last NUL,
// so AddressSanitizer sees any read past it; reads past an inner NUL show up
// as a difference from the reference below.
//
// Checked on every input (abort() on a violation):
//   - the count never goes below the start nor above max, and what lies outside
//     [start, count) of the output is never written;
//   - '(' (it always opens a skipped span), U+200D and U+FEFF never appear;
//   - every stored codepoint is below 0x200000;
//   - the output equals a plainly written reference decoder and filter, and
//     a bounded run gives the first max codepoints of an unbounded one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "phonemes/phonemizer.h"

namespace {

constexpr int32_t SENTINEL = -0x5A5A5A5A;

void check(bool ok) {
    if (!ok) std::abort();
}

// Reference: knows each string's length up front and decodes by index.
void reference_collect(const unsigned char* s, size_t length, std::vector<int32_t>& out) {
    bool skip = false;
    size_t i = 0;
    while (i < length) {
        unsigned b = s[i];
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + n > length) return;  // cut short by the NUL
        int32_t c;
        if (n == 1) {
            c = static_cast<int32_t>(b);
        } else {
            static const unsigned lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
            c = static_cast<int32_t>(b & lead_mask[n]);
            for (size_t k = 1; k < n; k++) c = c * 64 + static_cast<int32_t>(s[i + k] % 64);
        }
        i += n;
        if (skip) {
            skip = c != ')';
            continue;
        }
        if (c == '(') {
            skip = true;
            continue;
        }
        if (c == 0x200D || c == 0xFEFF) continue;
        out.push_back(c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    data++;
    size--;

    // Bounds from -2 up to 61, or (high bit) room for everything.
    const int start = (control >> 6) & 1 ? 3 : 0;
    const int max = (control & 0x80) ? static_cast<int>(size) + start + 4 : (control & 0x3F) - 2;

    char* text = new char[size + 1];
    if (size > 0) std::memcpy(text, data, size);
    text[size] = '\0';

    // Room for the largest count plus guards on both sides.
    const size_t room = static_cast<size_t>(start) + size + 8 + 64;
    std::vector<int32_t> out(room + 8, SENTINEL);
    std::vector<int32_t> unbounded(room + 8, SENTINEL);
    int count = start;
    int unbounded_count = start;
    std::vector<int32_t> expected;

    for (size_t offset = 0; offset <= size;) {
        const char* s = text + offset;
        const size_t length = std::strlen(s);
        const int before = count;
        count = phoneme_string_collect(s, out.data(), count, max);
        unbounded_count =
            phoneme_string_collect(s, unbounded.data(), unbounded_count, static_cast<int>(room));
        // Every stored codepoint takes at least one byte.
        check(count >= before && count - before <= static_cast<int>(length));
        reference_collect(reinterpret_cast<const unsigned char*>(s), length, expected);
        offset += length + 1;
    }

    check(count >= start);
    check(count == start || count <= max);
    for (int i = 0; i < start; i++) check(out[i] == SENTINEL);
    for (size_t i = static_cast<size_t>(count); i < out.size(); i++) check(out[i] == SENTINEL);
    for (int i = start; i < count; i++) {
        const int32_t c = out[i];
        check(c != '(' && c != 0x200D && c != 0xFEFF);
        check(c >= 0 && c < 0x200000);
    }

    check(unbounded_count - start == static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) check(unbounded[start + i] == expected[i]);
    const int kept = max > start ? (max - start < static_cast<int>(expected.size())
                                        ? max - start
                                        : static_cast<int>(expected.size()))
                                 : 0;
    check(count - start == kept);
    for (int i = 0; i < kept; i++) check(out[start + i] == expected[i]);

    delete[] text;
    return 0;
}
