// The gain of a stream of sentences: set by the first sentence's peak and
// held, so loudness does not jump from sentence to sentence.
#pragma once

struct StreamGain {
    float gain = 0.0f;  // 0 until the first sentence
};

// The gain for the next sentence, whose peak magnitude (at least 0.01, as
// pcm16_find_peak gives it) is peak: the first sentence's gain brings it to
// full scale, and later sentences keep it unless theirs would clip, which
// lowers it for them and for the rest. An infinite peak gives 0 for that
// sentence alone.
float stream_gain_next(StreamGain* state, float peak);
