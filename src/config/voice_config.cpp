// The voice configuration reader: the document's sections into the record,
// from a file or from text.
#include "config/voice_config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/wav_writer.h"
#include "base/utf8.h"
#include "config/json_scan.h"
#include "log/log.h"
#include "platform/file.h"

namespace {

// Key buffers: top-level members, members of "espeak", "inference" and
// "audio", and members of "phoneme_id_map" (only their first character counts).
constexpr int TOP_KEY_SIZE = 128;
constexpr int SECTION_KEY_SIZE = 64;
constexpr int MAP_KEY_SIZE = 16;

constexpr int32_t DEFAULT_SAMPLE_RATE = 22050;

enum class Section { None, Espeak, Inference, Audio, PhonemeIdMap };

void reset(VoiceConfig* config) {
    std::memset(config, 0, sizeof *config);
    std::strcpy(config->voice, "en-us");
    config->noise_scale = 0.667f;
    config->length_scale = 1.0f;
    config->noise_w = 0.8f;
    config->sample_rate = DEFAULT_SAMPLE_RATE;
}

Section section_of(const char* key) {
    if (std::strcmp(key, "espeak") == 0) return Section::Espeak;
    if (std::strcmp(key, "inference") == 0) return Section::Inference;
    if (std::strcmp(key, "audio") == 0) return Section::Audio;
    if (std::strcmp(key, "phoneme_id_map") == 0) return Section::PhonemeIdMap;
    return Section::None;
}

// The first character of a zero-filled key buffer (MAP_KEY_SIZE bytes): the
// bytes after it count as they are, NUL included.
int32_t key_codepoint(const char* key) {
    int32_t codepoint = 0;
    utf8_decode(reinterpret_cast<const unsigned char*>(key), 4, &codepoint);
    return codepoint;
}

// Reads the value of one member of a section. Returns the position after it,
// or null when the reading ends.
const char* read_section_value(Section section, const char* key, const char* pos,
                               VoiceConfig* config) {
    switch (section) {
        case Section::Espeak:
            if (std::strcmp(key, "voice") == 0) {
                return json_read_string(pos, config->voice, VOICE_NAME_SIZE);
            }
            break;
        case Section::Inference:
            if (std::strcmp(key, "noise_scale") == 0)
                return json_read_float(pos, &config->noise_scale);
            if (std::strcmp(key, "length_scale") == 0) {
                return json_read_float(pos, &config->length_scale);
            }
            if (std::strcmp(key, "noise_w") == 0) return json_read_float(pos, &config->noise_w);
            break;
        case Section::Audio:
            if (std::strcmp(key, "sample_rate") == 0) {
                // A rate of 0, a negative one or one the WAV header cannot
                // hold would give files players refuse: it gets the default.
                int64_t rate = 0;
                pos = json_read_int64(pos, &rate);
                const bool usable = rate >= 1 && rate <= WAV_MAX_SAMPLE_RATE;
                config->sample_rate = usable ? static_cast<int32_t>(rate) : DEFAULT_SAMPLE_RATE;
                return pos;
            }
            break;
        case Section::PhonemeIdMap: {
            if (config->phoneme_id_map_count >= MAX_MAP_ENTRIES) break;
            PhonemeIdEntry& entry = config->phoneme_id_map[config->phoneme_id_map_count];
            entry.codepoint = key_codepoint(key);
            pos = json_read_int_array(pos, entry.ids, MAX_IDS_PER_PHONEME, &entry.id_count);
            // An entry whose value is not an array still counts, with no IDs.
            config->phoneme_id_map_count++;
            return pos;
        }
        case Section::None:
            break;
    }
    return json_skip_value(pos);
}

// Reads a recognised section from its '{'. Returns the position after its '}',
// or null when the reading ends.
const char* read_section(Section section, const char* pos, VoiceConfig* config) {
    const int key_size = section == Section::PhonemeIdMap ? MAP_KEY_SIZE : SECTION_KEY_SIZE;
    char key[SECTION_KEY_SIZE];
    ++pos;
    if (*pos == '\0') return nullptr;
    for (;;) {
        pos = json_skip_space(pos);
        if (*pos == '}') return pos + 1;
        std::memset(key, 0, sizeof key);
        pos = json_read_string(pos, key, key_size);
        if (!pos) return nullptr;
        pos = json_skip_space(pos);
        if (*pos == ':') ++pos;
        pos = json_skip_space(pos);
        pos = read_section_value(section, key, pos, config);
        if (!pos) return nullptr;
        pos = json_skip_space(pos);
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') return nullptr;
        }
    }
}

// Reads the document into a record already reset to the defaults. Once the
// text begins with '{', nothing makes it fail: a defect only ends the reading.
int parse_document(const char* text, VoiceConfig* config) {
    const char* pos = json_skip_space(text);
    if (*pos != '{') return -1;
    ++pos;
    char key[TOP_KEY_SIZE];
    for (;;) {
        pos = json_skip_space(pos);
        if (*pos == '}') break;
        std::memset(key, 0, sizeof key);
        pos = json_read_string(pos, key, TOP_KEY_SIZE);
        if (!pos) break;
        pos = json_skip_space(pos);
        if (*pos == ':') ++pos;
        pos = json_skip_space(pos);

        const Section section = section_of(key);
        if (section != Section::None && *pos == '{') {
            pos = read_section(section, pos, config);
        } else {
            pos = json_skip_value(pos);
        }
        if (!pos) break;
        pos = json_skip_space(pos);
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') break;
        }
    }
    return 0;
}

}  // namespace

VoiceConfigFile voice_config_read_file(const char* path, std::string* text) {
    FILE* file = file_open_regular(path);
    if (file == nullptr) return VoiceConfigFile::NotOpened;
    // The size must be known, fit 32 bits and arrive whole.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    bool read = false;
    if (size >= 0 && size <= INT32_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
        text->resize(static_cast<size_t>(size));
        read = size == 0 || std::fread(&(*text)[0], 1, text->size(), file) == text->size();
    }
    std::fclose(file);
    return read ? VoiceConfigFile::Read : VoiceConfigFile::NotRead;
}

int voice_config_load(const char* path, VoiceConfig* config) {
    reset(config);
    std::string text;
    switch (voice_config_read_file(path, &text)) {
        case VoiceConfigFile::NotOpened:
            log_line(KELVOMAR_LOG_ERROR, VOICE_CONFIG_OPEN_FAILED, path);
            return -1;
        case VoiceConfigFile::NotRead:
            return -1;
        case VoiceConfigFile::Read:
            break;
    }
    return parse_document(text.c_str(), config);
}

int voice_config_parse(const char* text, VoiceConfig* config) {
    reset(config);
    return parse_document(text, config);
}
