// The formats behind the native encoder (kelvomar_encoder_*): what each one
// needs from where its bytes go, and the table of those this build has.
#pragma once

#include <cstddef>
#include <cstdint>

// Where an encoder's bytes go: appended in order, and for a target that can
// seek, written over bytes already appended (sizes known only at the end).
struct ByteSink {
    // Appends count bytes. 0, or non-zero when they could not be written.
    int (*append)(void* target, const void* bytes, size_t count);
    // Writes count bytes over those at offset, then appending goes on at the
    // end. Null where the target cannot seek (a callback, a pipe).
    int (*patch)(void* target, uint64_t offset, const void* bytes, size_t count);
    void* target;
};

// One format's encoder. Each call returns a kelvomar_status and, on a
// failure, has recorded its detail (log/status.h). After a failure only
// close is called.
struct EncoderBackend {
    // Starts a stream of mono 16-bit samples at sample_rate into sink, which
    // outlives it; *state receives what the other calls take. Nothing need
    // be written yet.
    int (*open)(int sample_rate, const ByteSink* sink, void** state);
    int (*write)(void* state, const int16_t* samples, size_t count);
    // Writes what is buffered and the stream's end.
    int (*finish)(void* state);
    // Releases state, finished or not; null does nothing.
    void (*close)(void* state);
};

// The encoder of a kelvomar_format, or null when this build lacks it.
const EncoderBackend* encoder_backend(int format);

// Each format's backend; those this build lacks are not defined (the table
// in encoder_formats.cpp follows the build's KELVOMAR_HAVE_* definitions).
extern const EncoderBackend ENCODER_WAV;
extern const EncoderBackend ENCODER_PCM;
extern const EncoderBackend ENCODER_FLAC;
extern const EncoderBackend ENCODER_OPUS;
extern const EncoderBackend ENCODER_MP3;
