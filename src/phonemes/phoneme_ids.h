// Phoneme codepoints to model input IDs through a voice's phoneme ID map.
#pragma once

#include <cstdint>

#include "config/voice_config.h"

constexpr int MAX_PHONEME_IDS = 4096;

// Copies at most max IDs of the first map entry for codepoint into out.
// Returns the number copied; 0 when there is no entry or it has no IDs.
int phoneme_map_lookup(const VoiceConfig* config, int32_t codepoint, int64_t* out, int max);

// Encodes count codepoints as IDs framed by '^', '_' (pad) and '$'.
// Returns the number of IDs written, 0 to max. Prints nothing.
int phoneme_ids_encode(const int32_t* phonemes, int count, const VoiceConfig* config, int64_t* out,
                       int max);
