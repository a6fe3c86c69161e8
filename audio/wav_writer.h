// RIFF/WAVE writer for mono 16-bit PCM: the format alone; the file is replaced
// through platform/atomic_file.h.
#pragma once

#include <cstdint>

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
