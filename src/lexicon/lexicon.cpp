// The lexicon's reader and its matcher over a text's words.
#include "lexicon/lexicon.h"

#include <algorithm>
#include <cstring>

#include "lexicon/words.h"

namespace {

// Tests four ASCII bytes only, so trim never cuts into a multi-byte UTF-8 character, and a
// no-break space does not separate words.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Accepts the typewriter apostrophe and U+2019, the curly one, so both spellings of a contraction
// stay one word.
bool is_apostrophe(int32_t c) {
    return c == '\'' || c == 0x2019;
}

// The end of the word that begins at text[i]: word characters, and an
// apostrophe between two of them ("don't").
size_t word_end(const char* text, size_t length, size_t i) {
    while (i < length) {
        int32_t c = 0;
        const size_t n = decode_at(text, length, i, &c);
        if (word_codepoint(c)) {
            i += n;
            continue;
        }
        // Looks one codepoint past the apostrophe before taking it in: "don't" ends at 5, but
        // "dogs' " ends at 4, leaving the closing apostrophe outside the word.
        if (is_apostrophe(c) && i + n < length) {
            int32_t next = 0;
            decode_at(text, length, i + n, &next);
            if (word_codepoint(next)) {
                i += n;
                continue;
            }
        }
        break;
    }
    return i;
}

// Whether the codepoint before text[i] is a word character (or an apostrophe
// inside a word), so that no word begins at i.
bool inside_word(const char* text, size_t i) {
    if (i == 0) return false;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that the previous
    // codepoint is decoded whole.
    size_t b = i - 1;
    while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    int32_t c = 0;
    decode_at(text, i, b, &c);
    // An apostrophe counts only if it stands inside a word itself, hence the recursion. At the "t"
    // of "don't" it follows "n", giving true; at the "t" of "'tis" nothing precedes it, so a word
    // may begin there.
    return word_codepoint(c) || (is_apostrophe(c) && b > 0 && inside_word(text, b));
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The words of a phrase split as the matcher splits a text; false when
// something in it is no word (punctuation between words).
bool phrase_words(const std::string& phrase, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < phrase.size()) {
        while (i < phrase.size() && is_space(phrase[i])) ++i;
        if (i == phrase.size()) break;
        const size_t end = word_end(phrase.data(), phrase.size(), i);
        // The first test catches a character that starts no word, the second one glued to a word's
        // end: "New York" gives two words, while "New, York" is refused at the comma.
        if (end == i || (end < phrase.size() && !is_space(phrase[end]))) return false;
        words->push_back(phrase.substr(i, end - i));
        i = end;
    }
    return !words->empty();
}

int fail(std::string* error, size_t line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return -1;
}

}  // namespace

// Entries are gathered row by row and indexed only once all rows have passed. After a failure *out
// may hold the entries read so far, but its index is empty, so lexicon_find matches nothing from
// it.
int lexicon_parse(const char* text, size_t length, Lexicon* out, std::string* error) {
    out->entries.clear();
    out->by_first_word.clear();
    if (length > LEXICON_MAX_BYTES)
        return fail(error, 0, "more than " + std::to_string(LEXICON_MAX_BYTES) + " bytes");
    size_t i = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first row's first
    // field.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;
    for (size_t line = 1; i < length; ++line) {
        const char* nl = static_cast<const char*>(std::memchr(text + i, '\n', length - i));
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - text) : length;
        std::string row(text + i, end - i);
        // For a last row without a newline this is length + 1, which ends the loop.
        i = end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        // Blank and comment rows are skipped but still counted, so error messages give the line
        // number an editor shows.
        if (trim(row).empty() || trim(row)[0] == '#') continue;
        if (row.find('\0') != std::string::npos) return fail(error, line, "a NUL byte");
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t tab = row.find('\t', from);
            // Empty fields are kept: two tabs in a row make an empty middle field, which is then
            // refused as a case.
            fields.push_back(trim(row.substr(from, tab == std::string::npos ? tab : tab - from)));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 2 || fields.size() > 3)
            return fail(error, line,
                        "not WORDS<tab>PRONUNCIATION or WORDS<tab>CASE<tab>PRONUNCIATION");
        LexiconEntry entry;
        entry.line = line;
        if (!phrase_words(fields[0], &entry.words))
            return fail(error, line, "\"" + fields[0] + "\" is not words separated by spaces");
        if (entry.words.size() > LEXICON_MAX_PHRASE_WORDS)
            return fail(error, line,
                        "more than " + std::to_string(LEXICON_MAX_PHRASE_WORDS) + " words");
        if (fields.size() == 3) {
            if (fields[1] == "exact") {
                entry.exact_case = true;
            } else if (fields[1] != "any") {
                return fail(error, line, "case \"" + fields[1] + "\" is not any or exact");
            }
        }
        const std::string& pron = fields.back();
        // The size test keeps a lone "/" from serving as both slashes; it stays a respelling. "//"
        // becomes empty IPA and is refused below.
        if (pron.size() >= 2 && pron.front() == '/' && pron.back() == '/') {
            entry.ipa = true;
            entry.pronunciation = trim(pron.substr(1, pron.size() - 2));
        } else {
            entry.pronunciation = pron;
        }
        if (entry.pronunciation.empty()) return fail(error, line, "no pronunciation");
        if (out->entries.size() == LEXICON_MAX_ENTRIES)
            return fail(error, line,
                        "more than " + std::to_string(LEXICON_MAX_ENTRIES) + " entries");
        // Folded word by word, so that folded[w] always pairs with words[w] in match_at.
        for (const std::string& w : entry.words)
            entry.folded.push_back(fold_text(w.data(), w.size()));
        out->entries.push_back(std::move(entry));
    }
    // phrase_words refuses an empty phrase, so folded[0] exists. Exact-case entries are filed
    // under the folded word too; their case is checked only in match_at.
    for (size_t e = 0; e < out->entries.size(); ++e)
        out->by_first_word[out->entries[e].folded[0]].push_back(e);
    // Most words first, then most bytes; a later line wins among equals, so
    // that a lexicon can be amended by appending to it.
    auto bytes = [](const LexiconEntry& e) {
        size_t n = 0;
        for (const std::string& w : e.words) n += w.size();
        return n;
    };
    for (auto& [word, list] : out->by_first_word) {
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            const LexiconEntry& x = out->entries[a];
            const LexiconEntry& y = out->entries[b];
            if (x.words.size() != y.words.size()) return x.words.size() > y.words.size();
            if (bytes(x) != bytes(y)) return bytes(x) > bytes(y);
            // Indices follow line order, so of entries 3 and 7 for the same phrase, 7 is tried
            // first.
            return a > b;
        });
    }
    return 0;
}

namespace {

// The end of the entry's words standing at text[at], or 0 when they do not.
size_t match_at(const LexiconEntry& e, const char* text, size_t length, size_t at) {
    // A match takes in at least one word and so ends beyond at, which leaves 0 free to mean no
    // match.
    size_t i = at;
    for (size_t w = 0; w < e.words.size(); ++w) {
        if (w > 0) {
            const size_t gap = i;
            while (i < length && is_space(text[i])) ++i;
            // Some white space is required, in any amount: "New York" matches across a line break
            // but not in "New-York".
            if (i == gap) return 0;
        }
        // Takes the text's whole word before comparing, so an entry "cat" does not match the start
        // of "cats".
        const size_t end = word_end(text, length, i);
        if (end == i) return 0;
        const bool same = e.exact_case
                              ? e.words[w].compare(0, std::string::npos, text + i, end - i) == 0
                              : e.folded[w] == fold_text(text + i, end - i);
        if (!same) return 0;
        i = end;
    }
    return i;
}

}  // namespace

std::vector<LexiconMatch> lexicon_find(const Lexicon* const* lexicons, size_t count,
                                       const char* text, size_t length) {
    std::vector<LexiconMatch> matches;
    bool any = false;
    for (size_t l = 0; l < count; ++l) any = any || (lexicons[l] && !lexicons[l]->entries.empty());
    if (!any) return matches;
    size_t i = 0;
    while (i < length) {
        int32_t c = 0;
        const size_t n = decode_at(text, length, i, &c);
        if (!word_codepoint(c) || inside_word(text, i)) {
            i += n;
            continue;
        }
        const size_t first_end = word_end(text, length, i);
        // Folded once per word start, then looked up in each lexicon's index.
        const std::string first = fold_text(text + i, first_end - i);
        LexiconMatch best{0, 0, nullptr};
        for (size_t l = 0; l < count; ++l) {
            if (lexicons[l] == nullptr) continue;
            const auto it = lexicons[l]->by_first_word.find(first);
            if (it == lexicons[l]->by_first_word.end()) continue;
            for (size_t e : it->second) {
                const LexiconEntry& entry = lexicons[l]->entries[e];
                // The list runs from most words to fewest, so nothing further on can beat the best
                // match from an earlier lexicon.
                if (best.entry != nullptr && entry.words.size() < best.entry->words.size()) break;
                const size_t end = match_at(entry, text, length, i);
                if (end == 0) continue;
                // Strict comparisons leave a tie with the earlier lexicon. If the first lists "New
                // York" and the second "New York City", the text "New York City" takes the
                // second's entry.
                if (best.entry == nullptr || entry.words.size() > best.entry->words.size() ||
                    (entry.words.size() == best.entry->words.size() && end - i > best.length))
                    best = {i, end - i, &entry};
                break;  // the first that matches is the longest of this lexicon
            }
        }
        if (best.entry != nullptr) {
            // The match points into the lexicon's own entries, so it is valid only while that
            // lexicon lives and is unchanged.
            matches.push_back(best);
            // Resuming after the whole match keeps matches from overlapping: once "New York" is
            // taken, an entry for "York" is not tried on the same text.
            i += best.length;
        } else {
            i = first_end;
        }
    }
    return matches;
}
