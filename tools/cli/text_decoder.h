// Bytes of a text file to UTF-8 as speak reads them: a UTF-8 byte-order mark
// is dropped, UTF-16 with its byte-order mark is decoded, and a NUL (which
// would end the text early, or is no text at all: /dev/zero, a binary file)
// is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TextDecoder {
    enum Encoding { UNKNOWN, UTF8, UTF16LE, UTF16BE } encoding = UNKNOWN;
    std::string head;     // the first bytes, until the encoding is known
    std::string odd;      // a UTF-16 unit's first byte, or a lone high surrogate's units
    uint64_t offset = 0;  // bytes taken so far
};

// Appends what bytes decode to onto *out. Returns "" or a message for the
// user: "holds a NUL byte at byte N ...", "is not valid UTF-16 at byte N".
std::string text_decoder_feed(TextDecoder* decoder, const char* bytes, size_t count,
                              std::string* out);

// Ends the input: what was held back is decoded. "" or a message.
std::string text_decoder_finish(TextDecoder* decoder, std::string* out);
