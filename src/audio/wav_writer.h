// RIFF/WAVE writer for mono 16-bit PCM: the format alone; the file is replaced
// through platform/atomic_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/atomic_file.h"

// The highest sample rate the header holds: its byte rate, twice the sample
// rate, must fit the header's 32 bits.
constexpr int64_t WAV_MAX_SAMPLE_RATE = 0xFFFFFFFFll / 2;

constexpr int WAV_HEADER_SIZE = 44;
// The most samples one file holds: its 32-bit sizes count the 36 header bytes
// after the first 8, and the data.
constexpr uint64_t WAV_MAX_SAMPLES = (0xFFFFFFFFull - 36u) / 2u;

// Fills the 44-byte header of count samples at sample_rate. The size fields
// keep only the low 32 bits of larger counts.
void wav_fill_header(unsigned char* header, int64_t count, int32_t sample_rate);

// The header of a stream whose length is not known when it starts (audio
// sent as it is made): both size fields at their largest, 0xFFFFFFFF, which
// players of a stream read as "until the end".
void wav_fill_stream_header(unsigned char* header, int32_t sample_rate);

// Writes a 44-byte header and the samples to path, replacing a file there
// atomically (platform/atomic_file.h). Returns 0 when the file
// is in place; -1 after "Cannot create WAV file: %s" (cannot be created, or a
// file already at path may not be written) or "Cannot write WAV file: %s" (a
// write, flush or close failed; nothing is left behind and an existing file at
// path is untouched). A symbolic link, a device or a FIFO at path is written
// in place instead, as fopen("wb") writes it (a FIFO without a reader is
// refused at once); the link stays a link.
int wav_write_pcm16(const char* path, const int16_t* samples, int64_t count, int32_t sample_rate);

// The same for a file written on a network peer's behalf: path stays inside
// the working directory through no symbolic link, and only a regular file or
// nothing at path is replaced; anything else is refused with "Cannot create
// WAV file: %s" (atomic_file_begin_confined).
int wav_write_pcm16_confined(const char* path, const int16_t* samples, int64_t count,
                             int32_t sample_rate);

// A WAV file written as its samples come, so a long text's audio is never
// held whole: the header with both sizes 0 first, the samples appended, and
// at the end the header as wav_fill_header makes it for all of them. Where
// the target cannot seek (a pipe written in place) the samples wait in a
// temporary file until the header is known. The file replaces one at path as
// wav_write_pcm16 replaces it, only when it is complete.
struct WavStream {
    AtomicFile file;
    const char* path;  // the caller's; must outlive the stream
    FILE* spool;       // the samples, when the target cannot seek; else null
    int32_t sample_rate;
    uint64_t count;  // samples appended
};

// Starts the file at path. 0, or -1 after "Cannot create WAV file: %s".
int wav_stream_begin(WavStream* stream, const char* path, int32_t sample_rate);

// Appends count samples. 0; -1 when a write failed (wav_stream_finish then
// reports it); -2 when the file would then hold more than WAV_MAX_SAMPLES,
// and nothing is appended.
int wav_stream_append(WavStream* stream, const int16_t* samples, size_t count);

// Writes the final header and puts the file in place. 0, or -1 after "Cannot
// write WAV file: %s" or "Cannot create WAV file: %s", with nothing left
// behind, as wav_write_pcm16 fails.
int wav_stream_finish(WavStream* stream);

// Gives the file up: a file already at path is untouched (unless written in
// place). Does nothing after wav_stream_finish.
void wav_stream_abort(WavStream* stream);
