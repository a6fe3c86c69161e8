// When each phoneme and word of a sentence is heard: the frames a model's
// durations output gives each input ID, times its hop, laid along the
// sentence's codepoints as the IDs were made from them (each codepoint's IDs
// and the pad after them, framed by '^', '_' and '$'). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/voice_config.h"
#include "phonemes/sentence_phonemes.h"
#include "timing/word_spans.h"

// One model run of a sentence: the codepoints it said, its frames per ID,
// the samples of a frame and where its audio begins among the sentence's.
struct RunTiming {
    size_t cp_begin;
    size_t cp_end;
    std::vector<int64_t> frames;
    int64_t hop;
    int64_t first_sample;
};

// Samples [start, end) of the sentence's audio; start == end for a
// codepoint the model gave no frames.
struct SampleSpan {
    int64_t start;
    int64_t end;
};

// Lays the run's frames on its codepoints into spans (indexed by codepoint,
// resized to the sentence's when smaller). A codepoint's span covers its own
// IDs and the pad after them. False when the frames are not one per ID of
// the run: then nothing is written.
bool timeline_run(const SentencePhonemes& s, const VoiceConfig& config, const RunTiming& run,
                  std::vector<SampleSpan>* spans);

// One phoneme as a host is told it: an IPA letter with the length marks and
// diacritics after it (its stress mark's time before it included), and the
// letters after it the model gave no frames, as UTF-8.
struct TimedPhoneme {
    std::string symbol;
    SampleSpan samples;
};

// The samples of a word: from its first codepoint's start to its last one's
// end.
SampleSpan timeline_word(const std::vector<SampleSpan>& spans, const WordSpan& word);

// The phonemes of a word, in order.
std::vector<TimedPhoneme> timeline_phonemes(const SentencePhonemes& s,
                                            const std::vector<SampleSpan>& spans,
                                            const WordSpan& word);
