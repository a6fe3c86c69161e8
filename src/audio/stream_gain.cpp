// Held gain across the sentences of one stream.
#include "audio/stream_gain.h"

#include <cmath>

float stream_gain_next(StreamGain* state, float peak) {
    if (!std::isfinite(peak)) return 0.0f;  // such a sentence is silenced, as tts_to_file does
    const float full = 32767.0f / peak;
    if (state->gain == 0.0f || full < state->gain) state->gain = full;
    return state->gain;
}
