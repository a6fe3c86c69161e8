// Which bytes of the caller's text each spoken word stands for: espeak-ng's
// words (the word boundaries of a sentence's phonemes, clause by clause) tied
// to the text's white-space tokens, also where one token is spoken as several
// words ("3.14", "1999", "$5") or several tokens as one ("of the"). Pure: the
// phonemes of a single token come from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "phonemes/sentence_phonemes.h"

// One word as the host sees it: the phoneme codepoints [cp_begin, cp_end)
// of the sentence that say it (its spoken words, without the boundaries and
// punctuation around them), and the bytes of the text it stands for.
struct WordSpan {
    size_t cp_begin;
    size_t cp_end;
    size_t text_offset;
    size_t text_length;
};

// The phonemes espeak-ng gives text[0, length) read alone, appended to *out;
// false when it cannot say.
using TokenPhonemizeFn = bool (*)(const char* text, size_t length, std::vector<int32_t>* out,
                                  void* user);

// The words of the sentence whose phonemes are s and whose text is
// text[0, length) (the bytes s was made from; offsets are into it), in
// order, never overlapping:
// spoken words that share a token become one word. A clause whose tokens and
// spoken words cannot be paired one to one is aligned by its phonemes with
// those of each token alone, got from phonemize_token.
std::vector<WordSpan> word_spans(const SentencePhonemes& s, const char* text, size_t length,
                                 TokenPhonemizeFn phonemize_token, void* user);

// Whether a phoneme codepoint is part of a word: not a word boundary and not
// the clause punctuation a sentence's phonemes carry.
bool spoken_codepoint(int32_t c);
