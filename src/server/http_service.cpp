// Picking a served voice by its id.
#include "server/http_service.h"

#include <cstring>

kelvomar_voice* http_service_voice(const HttpService& s, const char* id) {
    if (s.voices.empty()) return nullptr;
    // The empty check above makes voices[0] valid here; "/speak" without a voice parameter arrives
    // with an empty id.
    if (id == nullptr || id[0] == '\0') return s.voices[0];
    for (kelvomar_voice* v : s.voices) {
        if (std::strcmp(kelvomar_voice_id(v), id) == 0) return v;
    }
    return nullptr;
}
