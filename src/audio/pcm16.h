// Peak normalisation of a float waveform to signed 16-bit samples, and the
// samples' little-endian bytes as files and streams carry them.
#pragma once

#include <cstddef>
#include <cstdint>

// The peak magnitude, starting from 0.01f; NaN samples never raise it.
float pcm16_find_peak(const float* samples, int64_t count);

// out[i] = trunc(clamp(samples[i] * (32767 / peak), -32768, 32767)); NaN -> 0.
void pcm16_from_float(const float* samples, int64_t count, float peak, int16_t* out);

// out[i] = trunc(clamp(samples[i] * scale, -32768, 32767)); NaN -> 0.
void pcm16_scale(const float* samples, int64_t count, float scale, int16_t* out);

// The samples as 2 * count little-endian bytes, whatever the host's order.
void pcm16_to_le_bytes(const int16_t* samples, size_t count, unsigned char* out);
