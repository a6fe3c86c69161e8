// speak --timings and --subtitles: the words and phonemes the chunks report,
// kept with their times in the whole output, written as JSON (seconds) and
// as SRT or WebVTT cues of a few words that never cross a sentence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvomar.h"

struct TimedWord {
    std::string text;       // the word's bytes in its text
    std::string cue_text;   // the same with the punctuation after it
    size_t offset, length;  // in its text (the call's)
    int text_index;         // which text of the input (a line, or the file)
    int sentence;           // counted over the whole output
    uint64_t start, end;    // samples in the output
};

struct TimedPhoneme {
    std::string symbol;
    uint64_t start, end;
};

struct SpeakTimings {
    std::vector<TimedWord> words;
    std::vector<TimedPhoneme> phonemes;
    // Sentences as cues when the voice reports no words.
    std::vector<TimedWord> sentences;
    int sample_rate = 0;
    int text_index = -1;
    int sentence_base = 0;  // sentences of earlier texts
    int last_sentence = -1;
};

// Keeps the chunk's events and its sentence; text is the call's, base the
// samples of the output before the call's stream.
void speak_timings_add(SpeakTimings* t, const kelvomar_chunk& chunk, const char* text,
                       uint64_t base);

// A new text (an input line) begins: its sentences count after the last ones.
void speak_timings_next_text(SpeakTimings* t);

// Writes the JSON or the subtitles file (SRT for .srt, WebVTT otherwise).
// 0, or -1 after a message.
int speak_timings_write_json(const SpeakTimings& t, const std::string& path);
int speak_timings_write_subtitles(const SpeakTimings& t, const std::string& path);

// Whether path names a subtitles format this writes (.srt or .vtt).
bool speak_timings_subtitles_path(const std::string& path);
