// Reader of the speaker map, language and lexicon of a voice configuration.
#include "config/voice_facts.h"

#include <cstdint>
#include <cstring>

#include "config/json_scan.h"

namespace {

constexpr int KEY_SIZE = 256;

// Calls member(key, value position) for each member of the object at pos
// (which must be at '{'); member returns the position after the value, or
// null to end. Returns the position after the object, or null.
template <typename Member>
const char* for_each_member(const char* pos, Member member) {
    if (pos == nullptr || *pos != '{') return nullptr;
    pos = json_skip_space(pos + 1);
    char key[KEY_SIZE];
    while (*pos != '\0' && *pos != '}') {
        std::memset(key, 0, sizeof key);
        pos = json_read_string(pos, key, KEY_SIZE);
        if (pos == nullptr) return nullptr;
        pos = json_skip_space(pos);
        if (*pos == ':') ++pos;
        pos = member(key, json_skip_space(pos));
        if (pos == nullptr) return nullptr;
        pos = json_skip_space(pos);
        if (*pos == ',') pos = json_skip_space(pos + 1);
    }
    return *pos == '}' ? pos + 1 : pos;
}

}  // namespace

VoiceFacts voice_facts_parse(const char* text) {
    VoiceFacts facts;
    const char* pos = json_skip_space(text);
    for_each_member(pos, [&facts](const char* key, const char* value) -> const char* {
        if (std::strcmp(key, "num_speakers") == 0) {
            int32_t n = 0;
            const char* end = json_read_int32(value, &n);
            if (n > 0 && n <= MAX_SPEAKERS) facts.num_speakers = n;
            return end;
        }
        if (std::strcmp(key, "speaker_id_map") == 0 && *value == '{') {
            return for_each_member(value, [&facts](const char* name, const char* v) {
                int32_t id = -1;
                const char* end = json_read_int32(v, &id);
                if (id >= 0 && id < MAX_SPEAKERS) {
                    if (facts.speakers.size() <= static_cast<size_t>(id))
                        facts.speakers.resize(static_cast<size_t>(id) + 1);
                    facts.speakers[static_cast<size_t>(id)] = name;
                }
                return end;
            });
        }
        if (std::strcmp(key, "lexicon") == 0 && *value == '"') {
            // Longer than any file name, so a cut one is refused, not another file.
            char name[2 * KEY_SIZE] = {};
            const char* end = json_read_string(value, name, sizeof name);
            facts.lexicon = name;
            return end;
        }
        if (std::strcmp(key, "language") == 0 && *value == '{') {
            return for_each_member(value, [&facts](const char* member, const char* v) {
                if (std::strcmp(member, "code") == 0 && *v == '"') {
                    char code[KEY_SIZE] = {};
                    const char* end = json_read_string(v, code, KEY_SIZE);
                    facts.language = code;
                    return end;
                }
                return json_skip_value(v);
            });
        }
        return json_skip_value(value);
    });
    return facts;
}
