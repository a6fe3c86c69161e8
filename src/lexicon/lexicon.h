// Custom pronunciations: a lexicon (a TSV text, docs/markup.md) read into
// entries, and the words of a text that it lists, found on word boundaries,
// longest first. Pure: reading the file is lexicon_file's job.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Bounds on one lexicon, beyond which it is refused.
constexpr size_t LEXICON_MAX_BYTES = size_t{16} << 20;
constexpr size_t LEXICON_MAX_ENTRIES = 200000;
constexpr size_t LEXICON_MAX_PHRASE_WORDS = 16;

struct LexiconEntry {
    std::vector<std::string> words;   // the written words as given
    std::vector<std::string> folded;  // the same, case-folded
    bool exact_case = false;
    bool ipa = false;           // the pronunciation is IPA, else a respelling
    std::string pronunciation;  // IPA without its slashes, or the respelling
    size_t line = 0;
};

struct Lexicon {
    std::vector<LexiconEntry> entries;
    // Entry indices by their first word, folded; longest phrase first.
    std::unordered_map<std::string, std::vector<size_t>> by_first_word;
};

// Reads a lexicon. Returns 0, or -1 with *error "line N: why".
int lexicon_parse(const char* text, size_t length, Lexicon* out, std::string* error);

struct LexiconMatch {
    size_t offset;  // the matched words' bytes in the text
    size_t length;
    const LexiconEntry* entry;
};

// The matches in text, in order and without overlap: at each word start, the
// entry of the most words (then the most bytes) whose words stand there, one
// after another with white space between, ending on a word boundary. Of
// several lexicons the first's entry wins a tie.
std::vector<LexiconMatch> lexicon_find(const Lexicon* const* lexicons, size_t count,
                                       const char* text, size_t length);
