// The word and phoneme events of one sentence (or piece of one) as its model
// runs come back: the words tied to the text once it is phonemized, each
// run's durations laid on its phonemes, and the events of the words it
// finished queued for the next chunk. Only a call that asks for timings of a
// voice that has them builds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/voice_config.h"
#include "kelvomar.h"
#include "phonemes/sentence_phonemes.h"
#include "timing/timeline.h"
#include "timing/word_spans.h"

// The events a call hands on with its next chunk, and the names they point
// to (set by chunk_events_ready, as the vectors may move until then).
struct ChunkEvents {
    std::vector<kelvomar_event> events;
    std::vector<std::string> names;  // one per event
};

// Orders the events by start sample (marks and words before the phonemes
// that start with them) and points each at its name; null for a word.
void chunk_events_ready(ChunkEvents* events);

void chunk_events_clear(ChunkEvents* events);

struct SentenceTimings {
    int flags = 0;        // KELVOMAR_TIMINGS_*
    bool usable = false;  // every run so far gave durations that fit
    size_t text_offset = 0;
    uint64_t first_sample = 0;                      // the sentence's first sample in the stream
    std::vector<std::pair<size_t, size_t>> ranges;  // each run's codepoints
    std::vector<WordSpan> words;
    size_t next_word = 0;  // the first word not yet handed on
    std::vector<SampleSpan> spans;
};

// Ties the words of the sentence text[0, length) (which is the caller's text
// from text_offset on) to its phonemes, phonemizing single tokens in the
// espeak-ng voice where it must; text null: what the phonemes say does not
// stand in the caller's bytes as it is (markup's substitutions, IPA), and
// is one word over all length bytes. first_sample: where its audio begins.
void sentence_timings_begin(SentenceTimings* t, int flags, const char* voice,
                            const SentencePhonemes& s, const char* text, size_t length,
                            size_t text_offset, uint64_t first_sample);

// Lays run number r's durations (frames per ID and hop, null when the model
// gave none that fit) on its phonemes, its audio beginning at first_sample
// of the sentence's; then queues the events of the words it finished.
void sentence_timings_run(SentenceTimings* t, const SentencePhonemes& s, const VoiceConfig& config,
                          size_t r, const int64_t* frames, size_t frame_count, int64_t hop,
                          int64_t first_sample, ChunkEvents* out);
