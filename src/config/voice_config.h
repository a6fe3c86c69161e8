// Voice configuration record and its reader.
#pragma once

#include <cstdint>
#include <string>

constexpr int MAX_MAP_ENTRIES = 512;
constexpr int MAX_IDS_PER_PHONEME = 8;
constexpr int VOICE_NAME_SIZE = 64;

struct PhonemeIdEntry {
    int32_t codepoint;                 // first character of the map key
    int64_t ids[MAX_IDS_PER_PHONEME];  // model input IDs, in file order
    int32_t id_count;                  // 0 to MAX_IDS_PER_PHONEME
};

struct VoiceConfig {
    char voice[VOICE_NAME_SIZE];  // espeak-ng voice name, always terminated
    float noise_scale;
    float length_scale;
    float noise_w;
    int32_t sample_rate;
    PhonemeIdEntry phoneme_id_map[MAX_MAP_ENTRIES];
    int32_t phoneme_id_map_count;
};

// The line a configuration that cannot be opened gets, with its path.
constexpr const char* VOICE_CONFIG_OPEN_FAILED = "Cannot open config: %s\n";

// What reading a configuration file came to.
enum class VoiceConfigFile { Read, NotOpened, NotRead };

// The whole file at path into *text, as voice_config_load reads it: only a
// regular file (a FIFO without a writer would hold the reader forever), of
// at most INT32_MAX bytes. Never prints.
VoiceConfigFile voice_config_read_file(const char* path, std::string* text);

// Resets *config to the defaults, then reads the JSON file at path into it.
// Returns 0 when the file was read (perhaps only in part: a malformed document
// ends the reading, keeping what came before), -1 when it cannot be opened or
// is not a regular file ("Cannot open config: %s"), read, or does not begin with '{' (silent).
int voice_config_load(const char* path, VoiceConfig* config);

// The same reader over text already in memory (NUL-terminated): resets
// *config, then reads it. Never prints. Returns 0 or -1 as voice_config_load
// does once the file has been read.
int voice_config_parse(const char* text, VoiceConfig* config);
