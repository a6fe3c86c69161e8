// Run-time binding to espeak-ng: text to IPA phoneme codepoints.
#pragma once

#include <cstdint>

#include "platform/dynlib.h"

constexpr int MAX_PHONEMES = 4096;

struct PhonemizerState {
    DynLib library;
    int (*initialize)(int output_mode, int buffer_length, const char* path, int options);
    int (*set_voice_by_name)(const char* name);
    const char* (*text_to_phonemes)(const void** text_ptr, int text_mode, int phoneme_mode);
    int (*terminate)();
    int initialized;
    // The voice espeak-ng last selected successfully since initialisation,
    // empty when none: espeak-ng 1.51 keeps about 1.3 KiB for good on every
    // espeak_SetVoiceByName, so a long-running service selects only on change.
    char selected_voice[64];
};

// Loads espeak-ng (from beside data_path, else by the platform's search) and
// initialises it. Returns 0, also when already initialised; -1 after one line.
int phonemizer_init(const char* data_path);

// Terminates and unloads espeak-ng; does nothing unless initialised.
void phonemizer_terminate();

// Phonemizes text in the given espeak-ng voice into at most max codepoints;
// only the first 8191 bytes of text are read, and a null text counts as empty.
// Returns the number stored (0 without a message), or -1 after one line.
int phonemize(const char* voice, const char* text, int32_t* out, int max);

// Decodes one phoneme string returned by espeak-ng and filters it (language
// switch markers "(xx)", U+200D, U+FEFF), appending to out from position count
// while count < max. Never reads past the string's NUL: a multi-byte sequence
// cut short by it yields nothing. Returns the new count. Pure: used by phonemize.
int phoneme_string_collect(const char* phonemes, int32_t* out, int count, int max);
