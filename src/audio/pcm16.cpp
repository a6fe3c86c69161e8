// Peak normalisation of a float waveform to 16-bit samples: the peak, then
// the scaling, clamping and truncation of every sample.
#include "audio/pcm16.h"

#include <cmath>

namespace {

// Independent running maxima, merged at the end: the compiler can keep them in
// vector registers, and the maximum does not depend on the order of the samples.
constexpr int PCM16_PEAK_LANES = 16;

}  // namespace

float pcm16_find_peak(const float* samples, int64_t count) {
    // The floor keeps near-silence from being blown up to full scale.
    float lanes[PCM16_PEAK_LANES];
    for (float& lane : lanes) lane = 0.01f;
    int64_t i = 0;
    for (; i + PCM16_PEAK_LANES <= count; i += PCM16_PEAK_LANES) {
        for (int k = 0; k < PCM16_PEAK_LANES; ++k) {
            const float a = std::fabs(samples[i + k]);
            lanes[k] = a > lanes[k] ? a : lanes[k];  // false for NaN; an infinity sticks
        }
    }
    float peak = 0.01f;
    for (; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        peak = a > peak ? a : peak;
    }
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

void pcm16_from_float(const float* samples, int64_t count, float peak, int16_t* out) {
    pcm16_scale(samples, count, 32767.0f / peak, out);
}

void pcm16_scale(const float* samples, int64_t count, float scale, int16_t* out) {
    for (int64_t i = 0; i < count; ++i) {
        float v = samples[i] * scale;
        if (v > 32767.0f) v = 32767.0f;
        if (v < -32768.0f) v = -32768.0f;
        // Converting NaN to an integer is undefined; it becomes silence.
        out[i] = std::isnan(v) ? int16_t{0} : static_cast<int16_t>(v);
    }
}

void pcm16_to_le_bytes(const int16_t* samples, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        out[2 * i] = static_cast<unsigned char>(v & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}
