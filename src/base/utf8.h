// UTF-8 decoding, lenient: the one decoder behind the phoneme strings and the
// voice configuration's map keys; and the one encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the sequence at p, reading at most `available` bytes. The lead byte
// decides the length; continuation bytes are not checked for their 10xxxxxx
// pattern (only their low six bits count), and a stray continuation or an
// invalid lead byte stands for itself. Returns the bytes taken (1 to 4) with
// *codepoint set, or 0 when the sequence needs more than `available` bytes.
int utf8_decode(const unsigned char* p, size_t available, int32_t* codepoint);

// Appends the UTF-8 form of a codepoint (0 to 0x1FFFFF) to out.
void utf8_append(std::string* out, int32_t codepoint);
