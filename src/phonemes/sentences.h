// Splitting a text into sentences by the rules of its language, cutting a
// sentence too long to phonemize in one go, and finding the punctuation that
// ended a clause espeak-ng read. Pure functions over bytes of UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TextSpan {
    size_t offset;
    size_t length;
};

// One language's abbreviations and ordinals, whose '.' ends no sentence.
struct SentenceRules {
    const char* language;  // "en", "de", ...
    // Lower case, each with its dots and without spaces: "dr.", "z.b.".
    // In the text the parts may stand apart ("z. B.").
    const char* const* abbreviations;
    size_t abbreviation_count;
    // Words after which a number and its '.' are an ordinal ("am 3. Mai"):
    // lower case, null when the language writes ordinals otherwise.
    const char* const* ordinal_words;
    size_t ordinal_word_count;
};

// The rules of a language code or espeak-ng voice name ("de_DE", "fr-fr",
// "pt"): its first two letters, in any case. English for a language without
// a table (and for null).
const SentenceRules* sentence_rules_for(const char* language);

// The sentences of text[0, length): each ends after a run of '.', '!' or '?'
// (and closing quotes or brackets) that is followed by white space or the end,
// except a '.' followed by a lower-case letter ("e.g. this"), after one of
// the language's abbreviations ("Dr. Smith", "z. B. Äpfel") or after an
// ordinal ("Am 3. Mai"); a blank line also ends one. Spans leave out the
// white space around them; spans with nothing to speak (no letter, digit or
// non-ASCII character) are left out. rules null: English.
std::vector<TextSpan> sentence_split(const char* text, size_t length,
                                     const SentenceRules* rules = nullptr);

// Bytes of text that espeak-ng is given at most in one go: a sentence longer
// than this is cut into pieces before it is phonemized, so that the time to
// its first audio and the memory it takes stay bounded whatever the text's
// shape. About a minute of speech; most pieces fit one model run.
constexpr size_t SENTENCE_PIECE_MAX_BYTES = 1000;

// The pieces of the sentence text[span] of at most max_bytes each: cut after
// the last clause punctuation (, ; : and the sentence ends) in the second half
// of the window, else at its last white space, else at its last character
// boundary. Pieces leave out the white space around them; together with it
// they cover the sentence. One piece for a sentence that fits.
std::vector<TextSpan> sentence_pieces(const char* text, TextSpan span,
                                      size_t max_bytes = SENTENCE_PIECE_MAX_BYTES);

// The end of the text of the clause espeak-ng consumed as text[start, end):
// before the one character of the next clause it read ahead when more says
// text follows (a space or punctuation it read stays with this clause).
size_t clause_own_end(const char* text, size_t start, size_t end, bool more);

// The clause punctuation ('.', ',', ';', ':', '!' or '?') that ended the
// clause espeak-ng consumed as text[start, end), or 0 when none did. more says
// that text follows: espeak-ng then has read one character of the next clause
// too, which is not part of this one. Of a run such as "?!" the first counts;
// the '.' of an abbreviation ("Dr.") is none.
int32_t clause_terminator(const char* text, size_t start, size_t end, bool more,
                          const SentenceRules* rules = nullptr);
