#include "audio/pcm16.h"

#include <cmath>

float pcm16_find_peak(const float* samples, int64_t count) {
    // The floor keeps near-silence from being blown up to full scale.
    float peak = 0.01f;
    for (int64_t i = 0; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        if (a > peak) peak = a;  // false for NaN; an infinity sticks
    }
    return peak;
}

void pcm16_from_float(const float* samples, int64_t count, float peak, int16_t* out) {
    const float scale = 32767.0f / peak;
    for (int64_t i = 0; i < count; ++i) {
        float v = samples[i] * scale;
        if (v > 32767.0f) v = 32767.0f;
        if (v < -32768.0f) v = -32768.0f;
        // Converting NaN to an integer is undefined; it becomes silence.
        out[i] = std::isnan(v) ? int16_t{0} : static_cast<int16_t>(v);
    }
}
