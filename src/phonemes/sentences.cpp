// Sentence boundaries in text, the pieces of an over-long sentence, and
// clause terminators behind espeak-ng's text pointer.
#include "phonemes/sentences.h"

#include <cstdint>
#include <cstring>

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

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// Whether the byte before text[i] lets a word begin at i: the start, white
// space, an opening bracket or quote.
bool word_starts(const char* text, size_t start, size_t i) {
    if (i == start) return true;
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if (is_space(c) || c == '(' || c == '[' || c == '"' || c == '\'') return true;
    // « and the left quotes “ ‘
    if (c == 0xAB && i - start >= 2 && static_cast<unsigned char>(text[i - 2]) == 0xC2) return true;
    return (c == 0x9C || c == 0x98) && i - start >= 3 &&
           static_cast<unsigned char>(text[i - 2]) == 0x80 &&
           static_cast<unsigned char>(text[i - 3]) == 0xE2;
}

bool is_letter_byte(unsigned char c) {
    return c >= 0x80 || (fold(c) >= 'a' && fold(c) <= 'z');
}

// Whether the '.' at text[dot] is one of the entry's dots, the entry standing
// in the text as a word of its own. Letters touch their dots; after a dot the
// text may have spaces ("z. B." for "z.b."). text ends at length or a NUL.
bool entry_at(const char* text, size_t start, size_t length, size_t dot, const char* entry) {
    const size_t n = std::strlen(entry);
    for (size_t j = 0; j < n; ++j) {
        if (entry[j] != '.') continue;
        // Backwards: entry[0, j) before the dot.
        size_t t = dot;
        bool ok = true;
        for (size_t p = j; ok && p-- > 0;) {
            if (entry[p] == '.')
                while (t > start && text[t - 1] == ' ') --t;
            ok = t > start && fold(static_cast<unsigned char>(text[t - 1])) ==
                                  static_cast<unsigned char>(entry[p]);
            if (ok) --t;
        }
        if (!ok || !word_starts(text, start, t)) continue;
        // Forwards: entry(j, n) after it.
        size_t u = dot + 1;
        for (size_t p = j + 1; ok && p < n; ++p) {
            if (entry[p - 1] == '.')
                while (u < length && text[u] == ' ') ++u;
            ok = u < length && text[u] != '\0' &&
                 fold(static_cast<unsigned char>(text[u])) == static_cast<unsigned char>(entry[p]);
            if (ok) ++u;
        }
        if (ok && (u >= length || !is_letter_byte(static_cast<unsigned char>(text[u]))))
            return true;
    }
    return false;
}

// Whether the '.' at text[dot] ends no sentence by the language's rules: it
// belongs to an abbreviation, or ends a day before a month's name.
bool abbreviation_at(const char* text, size_t start, size_t length, size_t dot,
                     const SentenceRules& rules) {
    for (size_t i = 0; i < rules.abbreviation_count; ++i) {
        if (entry_at(text, start, length, dot, rules.abbreviations[i])) return true;
    }
    if (rules.ordinal_word_count == 0 || dot == start || text[dot - 1] < '0' || text[dot - 1] > '9')
        return false;
    size_t w = dot + 1;
    while (w < length && text[w] == ' ') ++w;
    for (size_t i = 0; i < rules.ordinal_word_count; ++i) {
        const char* word = rules.ordinal_words[i];
        size_t k = 0;
        while (word[k] != '\0' && w + k < length &&
               fold(static_cast<unsigned char>(text[w + k])) == static_cast<unsigned char>(word[k]))
            ++k;
        if (word[k] == '\0' &&
            (w + k >= length || !is_letter_byte(static_cast<unsigned char>(text[w + k]))))
            return true;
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

std::vector<TextSpan> sentence_split(const char* text, size_t length, const SentenceRules* rules) {
    const SentenceRules& r = rules != nullptr ? *rules : *sentence_rules_for(nullptr);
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
        if (j == i + 1 && text[i] == '.' && abbreviation_at(text, start, length, i, r)) {
            i = j;
            continue;
        }
        close(j);
        i = j;
    }
    close(length);
    return spans;
}

size_t clause_own_end(const char* text, size_t start, size_t end, bool more) {
    if (end > start && more) {
        // Step back over the one character espeak-ng read ahead, unless it is
        // white space or punctuation of this clause.
        size_t last = end - 1;
        while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
        const auto c = static_cast<unsigned char>(text[last]);
        if (!is_space(c) && !is_clause_end(c) && closing_before(text, start, end) == 0) end = last;
    }
    return end;
}

int32_t clause_terminator(const char* text, size_t start, size_t end, bool more,
                          const SentenceRules* rules) {
    const SentenceRules& r = rules != nullptr ? *rules : *sentence_rules_for(nullptr);
    end = clause_own_end(text, start, end, more);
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
    if (found == '.' && after == end + 1 && abbreviation_at(text, 0, SIZE_MAX, end, r)) return 0;
    return found;
}

std::vector<TextSpan> sentence_pieces(const char* text, TextSpan span, size_t max_bytes) {
    std::vector<TextSpan> pieces;
    size_t begin = span.offset;
    const size_t end = span.offset + span.length;
    if (max_bytes < 8) max_bytes = 8;  // room for a character and a cut
    auto skip_space = [&](size_t i) {
        while (i < end && is_space(static_cast<unsigned char>(text[i]))) ++i;
        return i;
    };
    auto push = [&](size_t from, size_t to) {
        while (to > from && is_space(static_cast<unsigned char>(text[to - 1]))) --to;
        if (to > from) pieces.push_back({from, to - from});
    };
    begin = skip_space(begin);
    while (end - begin > max_bytes) {
        const size_t limit = begin + max_bytes;
        size_t cut = 0;
        // After clause punctuation followed by a space, in the window's
        // second half: a natural pause.
        for (size_t i = limit; cut == 0 && i > begin + max_bytes / 2; --i) {
            if (is_clause_end(static_cast<unsigned char>(text[i - 1])) &&
                is_space(static_cast<unsigned char>(text[i])))
                cut = i;
        }
        for (size_t i = limit; cut == 0 && i > begin; --i) {
            if (is_space(static_cast<unsigned char>(text[i]))) cut = i;
        }
        if (cut == 0) {
            // One word longer than a piece: never inside a character.
            cut = limit;
            while (cut > begin + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        }
        push(begin, cut);
        begin = skip_space(cut);
    }
    push(begin, end);
    return pieces;
}
