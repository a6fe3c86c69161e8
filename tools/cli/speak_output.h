// Where speak's audio goes: a file that appears only when complete, an
// encoded stream on standard output (-o -), or raw samples there
// (--output-raw), each through the library's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvomar.h"
#include "tools/cli/options.h"

struct SpeakOutput {
    kelvomar_encoder* encoder = nullptr;
    int format = KELVOMAR_FORMAT_WAV;
    bool to_stdout = false;
    bool reader_gone = false;     // standard output is a pipe whose reader closed it
    bool stdout_failed = false;   // another write failure on standard output
    long long stdout_start = -1;  // where the WAV began on a seekable standard output
    uint64_t samples = 0;
    SpeakOutput() = default;
    SpeakOutput(const SpeakOutput&) = delete;
    SpeakOutput& operator=(const SpeakOutput&) = delete;
    // Without a finish, a file is left as it was.
    ~SpeakOutput() { kelvomar_encoder_free(encoder); }
};

// The format speak writes: --format, else -o's extension, else WAV; -1 after
// a usage error's message (an unknown name or extension).
int speak_output_format(const CliOptions& options);

// Starts the output the options name at sample_rate. KELVOMAR_OK, or the
// library's status (the detail logged).
int speak_output_open(SpeakOutput* out, const CliOptions& options, int format, int sample_rate);

// Hands on samples; raw and stdout streams are flushed, so a player behind a
// pipe starts with the first sentence. KELVOMAR_OK or a failure status.
int speak_output_write(SpeakOutput* out, const int16_t* samples, size_t count);

// Ends the stream, or puts the file in place. KELVOMAR_OK or a failure status.
int speak_output_finish(SpeakOutput* out);
