// Run-time binding to espeak-ng: text to IPA phoneme codepoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int MAX_PHONEMES = 4096;

// The file name espeak-ng's library has on this platform, which the loader
// looks for beside the data path and then by its own search.
extern const char* const PHONEMIZER_LIBRARY_NAME;

// espeak-ng 1.51 opens a stream on the sound server while it initialises,
// even for output that never plays; left to find the server itself, the sound
// library creates runtime files under TMPDIR, HOME or XDG_RUNTIME_DIR and may
// start a sound daemon. Outside Windows, unless the host has set PULSE_SERVER,
// this sets it to a server that cannot answer, so the probe fails at once and
// touches nothing. Returns whether it set the variable; pass that to
// phonemizer_sound_probe_unblock right after the initialisation, so the
// host's own later use of sound is untouched. Whatever initialises espeak-ng
// (the binding, and tests that run espeak-ng themselves) does so between them.
bool phonemizer_sound_probe_block();
void phonemizer_sound_probe_unblock(bool blocked);

// Phonemizes text in the given espeak-ng voice into at most max codepoints;
// only the first KELVOMAR_TEXT_LIMIT_BYTES of text are read, and a null text counts as empty.
// Returns the number stored (0 without a message), or -1 after one line.
int phonemize(const char* voice, const char* text, int32_t* out, int max);

// Decodes one phoneme string returned by espeak-ng and filters it (language
// switch markers "(xx)", U+200D, U+FEFF), appending to out from position count
// while count < max. Never reads past the string's NUL: a multi-byte sequence
// cut short by it yields nothing. Returns the new count. Pure: used by phonemize.
int phoneme_string_collect(const char* phonemes, int32_t* out, int count, int max);

// espeak-ng is one instance per process. Every function here takes one lock
// around its espeak-ng calls, so voices on several threads may phonemize.

// One clause as espeak-ng read it: its phonemes (UTF-8 in espeak-ng's
// storage, valid during the call) and the bytes of the text it consumed,
// [start, end). more says that text follows; espeak-ng has then read one
// character of the next clause into end as well.
using PhonemizeClauseFn = void (*)(const char* phonemes, size_t start, size_t end, bool more,
                                   void* user);

// Phonemizes the whole of text (any length) in the voice, clause by clause,
// in one pass under the lock: espeak-ng keeps state between clauses, so no
// other text may come between them. fn runs under the lock. Returns 0, or -1
// after one line (not initialised, voice not found).
int phonemize_clauses(const char* voice, const char* text, PhonemizeClauseFn fn, void* user);

// How a hold joins an espeak-ng that already runs: only with the same data
// path (or a null one), or with whatever it runs with.
enum class PhonemizerJoin { SameDataPath, AnyDataPath };

// Takes a hold on espeak-ng. The first hold loads it (from beside data_path,
// else by the platform's search) and initialises it with data_path; later
// ones join it as join says. Returns 0; or -1 with *detail saying why ("Failed
// to load espeak-ng.dll", "Failed to resolve espeak-ng functions", "Failed to
// initialize espeak-ng (code %d)", or that it runs with another data path),
// having released whatever the failed attempt loaded. Logs nothing.
int phonemizer_acquire(const char* data_path, PhonemizerJoin join, std::string* detail);

// The name under which espeak-ng selects voice, resolved as its own command
// line resolves "-v": a voice name (or file) as it is, else the best voice
// for voice taken as a language ("en-gb", "fr-fr"), named by its file. Leaves
// it selected. Needs a hold. Returns 0 with *resolved set, or -1 when nothing
// matches (or espeak-ng is not initialised). Logs nothing.
int phonemizer_resolve_voice(const char* voice, std::string* resolved);

// Drops a hold; the last one terminates espeak-ng and unloads it (espeak-ng
// cannot be initialised again in a loaded copy). Without a hold it does
// nothing.
void phonemizer_release();
