// Helpers for tests of the native interface (kelvomar.h) that any host of the
// shared library can use, on Linux and Windows alike: chunks and log lines
// kept as the callbacks deliver them, and a voice released with its scope.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kelvomar.h"

struct Chunk {
    std::vector<int16_t> samples;
    int index, count, split, last;
    std::string text;
};

struct Stream {
    const char* text;
    std::vector<Chunk> chunks;
};

inline int keep_chunk(const kelvomar_chunk* c, void* user) {
    auto* s = static_cast<Stream*>(user);
    s->chunks.push_back({std::vector<int16_t>(c->samples, c->samples + c->sample_count),
                         c->sentence_index, c->sentence_count, c->split_parts, c->is_last,
                         std::string(s->text + c->text_offset, c->text_length)});
    return 0;
}

// Streams text into *out with keep_chunk.
inline int stream(kelvomar_voice* voice, const char* text, Stream* out,
                  const kelvomar_synth_params* params = nullptr) {
    out->text = text;
    return kelvomar_synthesize_stream(voice, text, params, keep_chunk, out);
}

struct VoiceOwner {
    kelvomar_voice* voice;
    ~VoiceOwner() { kelvomar_voice_free(voice); }
};

struct LogLines {
    std::vector<std::pair<int, std::string>> lines;
};

inline void keep_line(int level, const char* line, void* user) {
    static_cast<LogLines*>(user)->lines.push_back({level, line});
}
