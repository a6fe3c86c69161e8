// A sentence's clauses joined into one phoneme stream, and its model runs.
#include "phonemes/sentence_phonemes.h"

#include <cstring>
#include <string>

#include "base/utf8.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "phonemes/sentences.h"

namespace {

constexpr int32_t WORD_BOUNDARY = ' ';

struct ClauseCollector {
    const char* text;
    SentencePhonemes* out;
    const SentenceRules* rules;
    size_t text_next;  // where the next clause's own text begins
};

void collect_clause(const char* phonemes, size_t start, size_t end, bool more, void* user) {
    auto* c = static_cast<ClauseCollector*>(user);
    const size_t text_begin = c->text_next;
    c->text_next = clause_own_end(c->text, start, end, more);
    std::vector<int32_t>& cps = c->out->codepoints;
    const size_t before = cps.size();
    // A codepoint takes one byte at least, so the string's length bounds it.
    const int room = static_cast<int>(std::strlen(phonemes));
    cps.resize(before + static_cast<size_t>(room));
    const int count = phoneme_string_collect(phonemes, cps.data() + before, 0, room);
    cps.resize(before + static_cast<size_t>(count));
    if (count == 0) return;  // nothing spoken: no punctuation or boundary either
    size_t first = before;
    if (!c->out->clause_ends.empty() && before == c->out->clause_ends.back()) {
        cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(before), WORD_BOUNDARY);
        ++first;
    }
    const int32_t terminator = clause_terminator(c->text, start, end, more, c->rules);
    if (terminator != 0) cps.push_back(terminator);
    c->out->clause_ends.push_back(cps.size());
    c->out->clauses.push_back(SentenceClause{first, cps.size(), text_begin, c->text_next});
}

// The IDs of codepoints [begin, end), or one ID more than max when they do
// not fit.
std::vector<int64_t> encode(const SentencePhonemes& s, size_t begin, size_t end,
                            const VoiceConfig& config, int max_ids) {
    std::vector<int64_t> ids(static_cast<size_t>(max_ids) + 1);
    const int n = phoneme_ids_encode(s.codepoints.data() + begin, static_cast<int>(end - begin),
                                     &config, ids.data(), max_ids + 1);
    ids.resize(static_cast<size_t>(n));
    return ids;
}

}  // namespace

int sentence_phonemize(const char* voice, const char* text, size_t length, SentencePhonemes* out,
                       const SentenceRules* rules) {
    out->codepoints.clear();
    out->clause_ends.clear();
    out->clauses.clear();
    // A space behind the sentence makes espeak-ng read out the character it
    // holds back after a clause; without one a final one-letter word is lost.
    std::string copy(text, length);
    copy += ' ';
    ClauseCollector collector{copy.c_str(), out, rules, 0};
    return phonemize_clauses(voice, copy.c_str(), collect_clause, &collector);
}

namespace {

bool ipa_space(int32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ipa_clause_end(int32_t c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Appends the IPA of text to out: one boundary for a run of white space,
// none at its ends; its clause punctuation ends clauses.
void append_ipa(const std::string& text, SentencePhonemes* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    bool space = false;
    for (size_t i = 0; i < text.size();) {
        int32_t c = 0;
        int n = utf8_decode(p + i, text.size() - i, &c);
        if (n <= 0) break;  // cut short at the end
        i += static_cast<size_t>(n);
        if (ipa_space(c)) {
            space = true;
            continue;
        }
        if (space && !out->codepoints.empty() && out->codepoints.back() != WORD_BOUNDARY)
            out->codepoints.push_back(WORD_BOUNDARY);
        space = false;
        out->codepoints.push_back(c);
        if (ipa_clause_end(c)) out->clause_ends.push_back(out->codepoints.size());
    }
}

// For text without letters or digits, the last clause punctuation in it (0
// when none); -1 for text with something to say.
int32_t punctuation_only(const std::string& text) {
    int32_t last = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            return -1;
        if (ipa_clause_end(c)) last = c;
    }
    return last;
}

}  // namespace

int sentence_phonemize_parts(const char* voice, const std::vector<SpeechPart>& parts,
                             SentencePhonemes* out, const SentenceRules* rules) {
    out->codepoints.clear();
    out->clause_ends.clear();
    out->clauses.clear();
    for (const SpeechPart& part : parts) {
        SentencePhonemes one;
        const int32_t punctuation = part.ipa ? -1 : punctuation_only(part.text);
        if (punctuation >= 0) {
            // Only punctuation after IPA or a respelling ("tomato]]."):
            // espeak-ng would name the mark; its clause end is kept instead.
            if (punctuation > 0 && !out->codepoints.empty()) {
                if (out->codepoints.back() == WORD_BOUNDARY) out->codepoints.pop_back();
                out->codepoints.push_back(punctuation);
                out->clause_ends.push_back(out->codepoints.size());
            }
            continue;
        }
        if (part.ipa) {
            append_ipa(part.text, &one);
        } else if (sentence_phonemize(voice, part.text.data(), part.text.size(), &one, rules) !=
                   0) {
            return -1;
        }
        if (one.codepoints.empty()) continue;
        if (!out->codepoints.empty() && out->codepoints.back() != WORD_BOUNDARY)
            out->codepoints.push_back(WORD_BOUNDARY);
        const size_t base = out->codepoints.size();
        out->codepoints.insert(out->codepoints.end(), one.codepoints.begin(), one.codepoints.end());
        for (size_t end : one.clause_ends) out->clause_ends.push_back(base + end);
        // Their bytes are the part's own: a caller ties them to its text
        // only when the part is all of it.
        for (SentenceClause c : one.clauses) {
            c.cp_begin += base;
            c.cp_end += base;
            out->clauses.push_back(c);
        }
    }
    return 0;
}

std::vector<std::vector<int64_t>> sentence_id_runs(const SentencePhonemes& s,
                                                   const VoiceConfig& config, int max_ids,
                                                   std::vector<std::pair<size_t, size_t>>* ranges) {
    // IDs each codepoint adds (its own and the pad after them), summed, so a
    // run's length is known without encoding it.
    int64_t scratch[MAX_IDS_PER_PHONEME];
    auto ids_of = [&](int32_t c) {
        return phoneme_map_lookup(&config, c, scratch, MAX_IDS_PER_PHONEME);
    };
    const size_t pad = static_cast<size_t>(ids_of('_'));
    const size_t frame = static_cast<size_t>(ids_of('^')) + pad + static_cast<size_t>(ids_of('$'));
    const size_t n = s.codepoints.size();
    std::vector<size_t> before(n + 1, 0);  // IDs of codepoints [0, i)
    for (size_t i = 0; i < n; ++i) {
        const size_t own = static_cast<size_t>(ids_of(s.codepoints[i]));
        before[i + 1] = before[i] + (own > 0 ? own + pad : 0);
    }
    const auto limit = static_cast<size_t>(max_ids);
    std::vector<std::vector<int64_t>> runs;
    size_t begin = 0;
    while (begin < n) {
        auto fits = [&](size_t e) { return frame + before[e] - before[begin] <= limit; };
        size_t end = n;
        if (!fits(n)) {
            end = 0;
            for (auto it = s.clause_ends.rbegin(); end == 0 && it != s.clause_ends.rend(); ++it) {
                if (*it > begin && *it < n && fits(*it)) end = *it;
            }
            for (size_t e = n - 1; end == 0 && e > begin; --e) {
                if (s.codepoints[e] == WORD_BOUNDARY && fits(e)) end = e;
            }
            if (end == 0) {
                // One word longer than a run: the longest part that fits, at
                // least one codepoint.
                end = begin + 1;
                while (end < n && fits(end + 1)) ++end;
            }
        }
        std::vector<int64_t> ids = encode(s, begin, end, config, max_ids);
        if (before[end] > before[begin]) {
            runs.push_back(std::move(ids));
            if (ranges != nullptr) ranges->emplace_back(begin, end);
        }
        begin = end;
        while (begin < n && s.codepoints[begin] == WORD_BOUNDARY) ++begin;
    }
    return runs;
}
