// Words in UTF-8 text as the lexicon sees them: which characters belong to a
// word, and case folding for matching without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the codepoint is part of a word: letters, digits, combining marks
// and the scripts beyond Latin-1, but not white space, ASCII and general
// punctuation, symbols and currency signs.
bool word_codepoint(int32_t c);

// The simple lower-case form of a codepoint of Latin (ASCII, Latin-1,
// Latin Extended-A), Greek or Cyrillic, and ’ as '; others are their own.
int32_t fold_codepoint(int32_t c);

// s with every codepoint folded.
std::string fold_text(const char* s, size_t length);

// Decodes the codepoint at text[i] (at most length - i bytes); returns its
// byte count, at least 1.
size_t decode_at(const char* text, size_t length, size_t i, int32_t* c);
