// Sentence boundaries in text, and clause terminators behind espeak-ng's
// text pointer.
#include "phonemes/sentences.h"

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_sentence_end(unsigned char c) {
    return c == '.' || c == '!' || c == '?';
}

bool is_clause_end(unsigned char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Length of a closing quote or bracket at text[i], 0 when there is none:
// ASCII ones and the UTF-8 right quotes and guillemet.
size_t closing_at(const char* text, size_t i, size_t length) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\'' || c == ')' || c == ']' || c == '}') return 1;
    if (c == 0xE2 && i + 2 < length && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0x9D || c2 == 0x99) return 3;  // ” ’
    }
    if (c == 0xC2 && i + 1 < length && static_cast<unsigned char>(text[i + 1]) == 0xBB)
        return 2;  // »
    return 0;
}

// Length of the closing quote or bracket that ends at text[end - 1], 0 if none.
size_t closing_before(const char* text, size_t start, size_t end) {
    for (size_t n = 1; n <= 3 && n <= end - start; ++n) {
        if (closing_at(text, end - n, end) == n) return n;
    }
    return 0;
}

// Whether the word that ends at text[end - 1] is a title or similar
// abbreviation whose '.' ends no sentence ("Dr. Smith", "Mr. Jones"): English
// ones, the voices this is mostly used with; in another language the same
// letters before a '.' are rarely a word of their own.
bool abbreviation_before(const char* text, size_t start, size_t end) {
    static const char* const ABBREVIATIONS[] = {"mr", "mrs", "ms",   "dr",  "prof", "st",  "sr",
                                                "jr", "mt",  "capt", "gen", "rev",  "hon", "vs"};
    size_t begin = end;
    while (begin > start && ((text[begin - 1] | 0x20) >= 'a' && (text[begin - 1] | 0x20) <= 'z'))
        --begin;
    if (begin == end || end - begin > 4) return false;
    if (begin > start && !is_space(static_cast<unsigned char>(text[begin - 1])) &&
        text[begin - 1] != '(' && text[begin - 1] != '"')
        return false;
    for (const char* a : ABBREVIATIONS) {
        size_t i = 0;
        while (a[i] != '\0' && begin + i < end && (text[begin + i] | 0x20) == a[i]) ++i;
        if (a[i] == '\0' && begin + i == end) return true;
    }
    return false;
}

bool speakable(const char* text, size_t offset, size_t length) {
    for (size_t i = offset; i < offset + length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            return true;
    }
    return false;
}

}  // namespace

std::vector<TextSpan> sentence_split(const char* text, size_t length) {
    std::vector<TextSpan> spans;
    size_t start = 0;
    auto close = [&](size_t end) {
        while (start < end && is_space(static_cast<unsigned char>(text[start]))) ++start;
        size_t stop = end;
        while (stop > start && is_space(static_cast<unsigned char>(text[stop - 1]))) --stop;
        if (stop > start && speakable(text, start, stop - start))
            spans.push_back({start, stop - start});
        start = end;
    };
    size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            // A blank line: only spaces, tabs or CR up to the next LF.
            size_t j = i + 1;
            while (j < length && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
            if (j < length && text[j] == '\n') {
                close(i);
                i = j + 1;
                continue;
            }
            ++i;
            continue;
        }
        if (!is_sentence_end(c)) {
            ++i;
            continue;
        }
        size_t j = i;
        bool only_dots = true;
        while (j < length && is_sentence_end(static_cast<unsigned char>(text[j]))) {
            if (text[j] != '.') only_dots = false;
            ++j;
        }
        for (size_t n; j < length && (n = closing_at(text, j, length)) > 0;) j += n;
        if (j < length && !is_space(static_cast<unsigned char>(text[j]))) {
            i = j;  // "3.5", "e.g.x": inside a word
            continue;
        }
        size_t next = j;
        while (next < length && is_space(static_cast<unsigned char>(text[next]))) ++next;
        if (only_dots && next < length && text[next] >= 'a' && text[next] <= 'z') {
            i = j;
            continue;
        }
        if (j == i + 1 && text[i] == '.' && abbreviation_before(text, start, i)) {
            i = j;
            continue;
        }
        close(j);
        i = j;
    }
    close(length);
    return spans;
}

int32_t clause_terminator(const char* text, size_t start, size_t end, bool more) {
    if (end > start && more) {
        // Step back over the one character espeak-ng read ahead, unless it is
        // white space or punctuation of this clause.
        size_t last = end - 1;
        while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
        const auto c = static_cast<unsigned char>(text[last]);
        if (!is_space(c) && !is_clause_end(c) && closing_before(text, start, end) == 0) end = last;
    }
    while (end > start && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    for (size_t n; end > start && (n = closing_before(text, start, end)) > 0;) end -= n;
    int32_t found = 0;
    const size_t after = end;
    while (end > start && is_clause_end(static_cast<unsigned char>(text[end - 1]))) {
        found = static_cast<unsigned char>(text[end - 1]);
        --end;
    }
    // espeak-ng ends a clause after "Dr." too; no pause belongs there.
    // The word may begin before the span: espeak-ng reads its first letter
    // with the clause before.
    if (found == '.' && after == end + 1 && abbreviation_before(text, 0, end)) return 0;
    return found;
}
