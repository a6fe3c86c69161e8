// Run-time binding to espeak-ng: text to IPA phoneme codepoints.
#pragma once

#include <cstdint>

constexpr int MAX_PHONEMES = 4096;

// The file name espeak-ng's library has on this platform, which the loader
// looks for beside the data path and then by its own search.
extern const char* const PHONEMIZER_LIBRARY_NAME;

// Loads espeak-ng (from beside data_path, else by the platform's search) and
// initialises it. Returns 0, also when already initialised; -1 after one line.
int phonemizer_init(const char* data_path);

// Terminates espeak-ng when initialised and unloads it whenever it is loaded,
// also after a failed initialisation; does nothing otherwise.
void phonemizer_terminate();

// Phonemizes text in the given espeak-ng voice into at most max codepoints;
// only the first KELVOMAR_TEXT_LIMIT_BYTES of text are read, and a null text counts as empty.
// Returns the number stored (0 without a message), or -1 after one line.
int phonemize(const char* voice, const char* text, int32_t* out, int max);

// Decodes one phoneme string returned by espeak-ng and filters it (language
// switch markers "(xx)", U+200D, U+FEFF), appending to out from position count
// while count < max. Never reads past the string's NUL: a multi-byte sequence
// cut short by it yields nothing. Returns the new count. Pure: used by phonemize.
int phoneme_string_collect(const char* phonemes, int32_t* out, int count, int max);
