// Splitting a text into sentences, and finding the punctuation that ended a
// clause espeak-ng read. Pure functions over bytes of UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TextSpan {
    size_t offset;
    size_t length;
};

// The sentences of text[0, length): each ends after a run of '.', '!' or '?'
// (and closing quotes or brackets) that is followed by white space or the end,
// except a '.' followed by a lower-case letter ("e.g. this") or after a title
// abbreviation ("Dr. Smith"); a blank line also ends one. Spans leave out the
// white space around them; spans with nothing to speak (no letter, digit or
// non-ASCII character) are left out.
std::vector<TextSpan> sentence_split(const char* text, size_t length);

// The clause punctuation ('.', ',', ';', ':', '!' or '?') that ended the
// clause espeak-ng consumed as text[start, end), or 0 when none did. more says
// that text follows: espeak-ng then has read one character of the next clause
// too, which is not part of this one. Of a run such as "?!" the first counts;
// the '.' of a title abbreviation ("Dr.") is none.
int32_t clause_terminator(const char* text, size_t start, size_t end, bool more);
