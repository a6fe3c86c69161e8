// The voice configuration reader over arbitrary bytes. Besides the
// sanitizers' checks, every record it leaves must keep the record's
// invariants; a violation aborts so that the fuzzer keeps the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/voice_config.h"

namespace {

bool entry_is_zero(const PhonemeIdEntry& e) {
    if (e.codepoint != 0 || e.id_count != 0) return false;
    for (int64_t id : e.ids) {
        if (id != 0) return false;
    }
    return true;
}

bool keeps_invariants(const VoiceConfig& c) {
    if (std::memchr(c.voice, '\0', sizeof c.voice) == nullptr) return false;
    if (c.phoneme_id_map_count < 0 || c.phoneme_id_map_count > MAX_MAP_ENTRIES) return false;
    for (int i = 0; i < MAX_MAP_ENTRIES; ++i) {
        const PhonemeIdEntry& e = c.phoneme_id_map[i];
        if (i >= c.phoneme_id_map_count) {
            if (!entry_is_zero(e)) return false;
            continue;
        }
        if (e.codepoint < 0 || e.codepoint > 0x1FFFFF) return false;
        if (e.id_count < 0 || e.id_count > MAX_IDS_PER_PHONEME) return false;
        for (int k = e.id_count; k < MAX_IDS_PER_PHONEME; ++k) {
            if (e.ids[k] != 0) return false;
        }
    }
    return true;
}

// A failed read leaves exactly the defaults.
bool is_default(const VoiceConfig& c) {
    return std::strcmp(c.voice, "en-us") == 0 && c.noise_scale == 0.667f &&
           c.length_scale == 1.0f && c.noise_w == 0.8f && c.sample_rate == 22050 &&
           c.phoneme_id_map_count == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly the text and its NUL, so that any read past
    // the end is caught by the address sanitizer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size > 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';

    static VoiceConfig config;
    std::memset(&config, 0x5A, sizeof config);
    const int result = voice_config_parse(text.get(), &config);
    if (result != 0 && result != -1) std::abort();
    if (!keeps_invariants(config)) std::abort();
    if (result == -1 && !is_default(config)) std::abort();
    return 0;
}
