// The words and phonemes a synthesis's chunks report, as the speech routes
// send them: JSON objects with times in seconds of the call's stream and the
// word's bytes in the request's text. Pure: no socket.
#pragma once

#include <cstdint>
#include <string>

#include "kelvomar.h"

// The events of chunks so far, written as the members of JSON arrays (no
// brackets): words {"text", "start", "end", "offset", "length"}, phonemes
// {"symbol", "start", "end", "offset", "length"} (a phoneme's bytes are its
// word's), sentences {"text", "start", "end", "offset", "length"} (a chunk's
// text and samples, its silence included; these come with every voice).
struct SpeechTimings {
    std::string words;
    std::string phonemes;
    std::string sentences;
};

// Appends the chunk's word and phoneme events (marks are not ours to send)
// and its sentence; text is the call's.
void speech_timings_add(SpeechTimings* timings, const kelvomar_chunk& chunk,
                        const std::string& text);

// A stream position in seconds, as these objects give it: "%.3f".
std::string speech_timings_seconds(uint64_t sample, int rate);

// "[...]" around what speech_timings_add wrote.
std::string speech_timings_array(const std::string& members);

// The synth parameters' timings flags a request asks for: words always (the
// cheap part), phonemes when asked for too.
int speech_timings_flags(bool phonemes);
