// Phoneme codepoints to model IDs: every symbol is looked up in the voice's
// map by a linear scan, and the sequence is framed by '^', '_' and '$'.
#include "phonemes/phoneme_ids.h"

namespace {

constexpr int32_t START_SYMBOL = '^';
constexpr int32_t PAD_SYMBOL = '_';
constexpr int32_t END_SYMBOL = '$';

// Appends the IDs of codepoint at *position, one at a time while there is
// room; IDs that find none are dropped. Returns how many IDs the map has for
// it (up to MAX_IDS_PER_PHONEME), whether or not they all fit.
int phoneme_ids_append(const VoiceConfig* config, int32_t codepoint, int64_t* out, int max,
                       int* position) {
    int64_t ids[MAX_IDS_PER_PHONEME];
    int found = phoneme_map_lookup(config, codepoint, ids, MAX_IDS_PER_PHONEME);
    for (int i = 0; i < found; i++) {
        if (*position < max) out[(*position)++] = ids[i];
    }
    return found;
}

}  // namespace

int phoneme_map_lookup(const VoiceConfig* config, int32_t codepoint, int64_t* out, int max) {
    for (int i = 0; i < config->phoneme_id_map_count; i++) {
        const PhonemeIdEntry& entry = config->phoneme_id_map[i];
        if (entry.codepoint != codepoint) continue;
        // The record never holds more than MAX_IDS_PER_PHONEME IDs.
        int n = entry.id_count < MAX_IDS_PER_PHONEME ? entry.id_count : MAX_IDS_PER_PHONEME;
        if (n > max) n = max;
        for (int k = 0; k < n; k++) out[k] = entry.ids[k];
        return n > 0 ? n : 0;
    }
    return 0;
}

int phoneme_ids_encode(const int32_t* phonemes, int count, const VoiceConfig* config, int64_t* out,
                       int max) {
    int position = 0;
    phoneme_ids_append(config, START_SYMBOL, out, max, &position);
    phoneme_ids_append(config, PAD_SYMBOL, out, max, &position);
    for (int i = 0; i < count; i++) {
        // A phoneme without IDs leaves nothing behind, not even a pad.
        if (phoneme_ids_append(config, phonemes[i], out, max, &position) > 0)
            phoneme_ids_append(config, PAD_SYMBOL, out, max, &position);
    }
    phoneme_ids_append(config, END_SYMBOL, out, max, &position);
    return position;
}
