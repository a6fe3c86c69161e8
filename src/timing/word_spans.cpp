// Spoken words tied to the text's tokens, clause by clause: one to one when
// the counts agree and no token is one that espeak-ng expands, else by an
// alignment of the clause's phonemes with each token's own.
#include "timing/word_spans.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace {

constexpr int32_t WORD_BOUNDARY = ' ';
constexpr int32_t PRIMARY_STRESS = 0x02C8;
constexpr int32_t SECONDARY_STRESS = 0x02CC;

// Beyond this many cells an alignment is not worth its time: the clause's
// words are spread over its tokens in proportion instead.
constexpr size_t ALIGN_CELLS_MAX = size_t{4} << 20;

struct Range {
    size_t begin;
    size_t end;
};

bool text_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A token espeak-ng may say as several words, or as another word order:
// digits and signs ("3.14", "$5", "5:30", "e.g.").
bool token_expands(const char* text, Range t) {
    for (size_t i = t.begin; i < t.end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') return true;
        if (std::strchr("$%&@#+=/*<>|~^", static_cast<char>(c)) != nullptr) return true;
        // An inner '.' makes an abbreviation espeak-ng may spell out.
        if (c == '.' && i + 1 < t.end && text[i + 1] != '.') return true;
    }
    return false;
}

bool edge_punctuation(char c) {
    return std::strchr(",.;:!?\"'()[]{}", c) != nullptr && c != '\0';
}

// The token without the punctuation around it (a word is what is said),
// unless that is all it has.
Range trimmed(const char* text, Range t) {
    Range r = t;
    while (r.end > r.begin + 1 && edge_punctuation(text[r.begin])) ++r.begin;
    while (r.end > r.begin + 1 && edge_punctuation(text[r.end - 1])) --r.end;
    return r.end > r.begin && !edge_punctuation(text[r.begin]) ? r : t;
}

std::vector<Range> tokens_of(const char* text, size_t begin, size_t end) {
    std::vector<Range> tokens;
    size_t i = begin;
    while (i < end) {
        while (i < end && text_space(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < end && !text_space(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) tokens.push_back(trimmed(text, Range{start, i}));
    }
    return tokens;
}

// The spoken words of codepoints [begin, end): runs of word codepoints.
std::vector<Range> spoken_words(const std::vector<int32_t>& cps, size_t begin, size_t end) {
    std::vector<Range> words;
    size_t i = begin;
    while (i < end) {
        while (i < end && !spoken_codepoint(cps[i])) ++i;
        const size_t start = i;
        while (i < end && spoken_codepoint(cps[i])) ++i;
        if (i > start) words.push_back(Range{start, i});
    }
    return words;
}

// What the alignment compares: sounds, not stress.
bool aligned_codepoint(int32_t c) {
    return spoken_codepoint(c) && c != PRIMARY_STRESS && c != SECONDARY_STRESS;
}

// For each spoken word, the first and last token it aligns with. a: the
// clause's codepoints with their word; b: the tokens' with their token.
std::vector<Range> align(const std::vector<int32_t>& a, const std::vector<size_t>& a_word,
                         const std::vector<int32_t>& b, const std::vector<size_t>& b_token,
                         size_t word_count) {
    const size_t n = a.size();
    const size_t m = b.size();
    // Edit distance, unit costs, kept whole for the way back.
    std::vector<uint32_t> d((n + 1) * (m + 1));
    auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
    for (size_t i = 0; i <= n; ++i) d[at(i, 0)] = static_cast<uint32_t>(i);
    for (size_t j = 0; j <= m; ++j) d[at(0, j)] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const uint32_t diagonal = d[at(i - 1, j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[at(i, j)] = std::min({diagonal, d[at(i - 1, j)] + 1, d[at(i, j - 1)] + 1});
        }
    }
    // Each clause codepoint's token: its partner's, or for one without a
    // partner, the token the way back stood at.
    std::vector<size_t> token_of(n, 0);
    size_t i = n, j = m;
    while (i > 0) {
        const size_t here = j > 0 ? b_token[j - 1] : (m > 0 ? b_token[0] : 0);
        if (j > 0 && d[at(i, j)] == d[at(i - 1, j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1)) {
            token_of[--i] = b_token[--j];
        } else if (j > 0 && d[at(i, j)] == d[at(i, j - 1)] + 1) {
            --j;
        } else {
            token_of[--i] = here;
        }
    }
    std::vector<Range> spans(word_count, Range{SIZE_MAX, 0});
    for (size_t k = 0; k < n; ++k) {
        Range& r = spans[a_word[k]];
        r.begin = std::min(r.begin, token_of[k]);
        r.end = std::max(r.end, token_of[k]);
    }
    return spans;
}

// Spreads the words over the tokens in proportion: the fallback.
std::vector<Range> spread(size_t word_count, size_t token_count) {
    std::vector<Range> spans(word_count);
    for (size_t w = 0; w < word_count; ++w) {
        const size_t first = w * token_count / word_count;
        size_t last = (w + 1) * token_count / word_count;
        last = last > first ? last - 1 : first;
        spans[w] = Range{first, last};
    }
    return spans;
}

// For each spoken word of one clause, its first and last token.
std::vector<Range> clause_token_spans(const SentencePhonemes& s, const std::vector<Range>& words,
                                      const char* text, const std::vector<Range>& tokens,
                                      TokenPhonemizeFn phonemize_token, void* user) {
    bool expands = false;
    for (const Range& t : tokens) expands = expands || token_expands(text, t);
    if (words.size() == tokens.size() && !expands) {
        std::vector<Range> spans(words.size());
        for (size_t w = 0; w < words.size(); ++w) spans[w] = Range{w, w};
        return spans;
    }
    std::vector<int32_t> a, b;
    std::vector<size_t> a_word, b_token;
    for (size_t w = 0; w < words.size(); ++w) {
        for (size_t k = words[w].begin; k < words[w].end; ++k) {
            if (!aligned_codepoint(s.codepoints[k])) continue;
            a.push_back(s.codepoints[k]);
            a_word.push_back(w);
        }
    }
    std::vector<int32_t> own;
    for (size_t t = 0; t < tokens.size(); ++t) {
        own.clear();
        if (!phonemize_token(text + tokens[t].begin, tokens[t].end - tokens[t].begin, &own, user))
            return spread(words.size(), tokens.size());
        for (int32_t c : own) {
            if (!aligned_codepoint(c)) continue;
            b.push_back(c);
            b_token.push_back(t);
        }
    }
    if (a.empty() || b.empty() || (a.size() + 1) * (b.size() + 1) > ALIGN_CELLS_MAX)
        return spread(words.size(), tokens.size());
    std::vector<Range> spans = align(a, a_word, b, b_token, words.size());
    // A word of stress marks alone has no partner: it takes its neighbour's.
    for (size_t w = 0; w < spans.size(); ++w) {
        if (spans[w].begin != SIZE_MAX) continue;
        spans[w] = w > 0 ? Range{spans[w - 1].end, spans[w - 1].end} : Range{0, 0};
    }
    return spans;
}

}  // namespace

bool spoken_codepoint(int32_t c) {
    return c != WORD_BOUNDARY && c != '.' && c != ',' && c != ';' && c != ':' && c != '!' &&
           c != '?';
}

std::vector<WordSpan> word_spans(const SentencePhonemes& s, const char* text, size_t length,
                                 TokenPhonemizeFn phonemize_token, void* user) {
    std::vector<WordSpan> out;
    for (const SentenceClause& clause : s.clauses) {
        const std::vector<Range> words = spoken_words(s.codepoints, clause.cp_begin, clause.cp_end);
        const size_t text_end = std::min(clause.text_end, length);
        const size_t text_begin = std::min(clause.text_begin, text_end);
        const std::vector<Range> tokens = tokens_of(text, text_begin, text_end);
        if (words.empty()) continue;
        if (tokens.empty()) {
            // Nothing written to tie them to (espeak-ng's own words): they
            // stand for the clause's bytes.
            out.push_back(
                WordSpan{words.front().begin, words.back().end, text_begin, text_end - text_begin});
            continue;
        }
        std::vector<Range> spans =
            clause_token_spans(s, words, text, tokens, phonemize_token, user);
        // In order; a word that shares a token with the one before joins it.
        size_t last_token = 0;
        for (size_t w = 0; w < words.size(); ++w) {
            Range span = spans[w];
            if (w > 0) {
                span.begin = std::max(span.begin, last_token);
                span.end = std::max(span.end, span.begin);
            }
            if (w > 0 && span.begin == last_token) {
                WordSpan& joined = out.back();
                joined.cp_end = words[w].end;
                joined.text_length = tokens[span.end].end - joined.text_offset;
            } else {
                out.push_back(WordSpan{words[w].begin, words[w].end, tokens[span.begin].begin,
                                       tokens[span.end].end - tokens[span.begin].begin});
            }
            last_token = span.end;
        }
    }
    return out;
}
