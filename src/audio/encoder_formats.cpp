// The formats' names, MIME types and which of them this build can encode.

#include "audio/encoder_backend.h"
#include "kelvomar.h"

namespace {

// Answers every question about a format from one constant table, reached by number through row or
// by name through a search. A format this build lacks keeps its row with a null backend, so its
// name and MIME type still resolve and later rows keep their numbers.
struct FormatRow {
    const char* name;
    const char* mime_type;
    const EncoderBackend* backend;  // null when this build lacks the format
};

// Indexed by kelvomar_format.
const FormatRow FORMATS[] = {
    {"wav", "audio/wav", &ENCODER_WAV},    {"pcm", "audio/pcm", &ENCODER_PCM},
#if defined(KELVOMAR_HAVE_FLAC)
    {"flac", "audio/flac", &ENCODER_FLAC},
#else
    {"flac", "audio/flac", nullptr},
#endif
#if defined(KELVOMAR_HAVE_OPUS)
    {"opus", "audio/ogg", &ENCODER_OPUS},
#else
    {"opus", "audio/ogg", nullptr},
#endif
#if defined(KELVOMAR_HAVE_MP3)
    {"mp3", "audio/mpeg", &ENCODER_MP3},
#else
    {"mp3", "audio/mpeg", nullptr},
#endif
};
// Each #if pair adds one row either way, so every build has five rows and accepts 0 to 4.
constexpr int FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

const FormatRow* row(int format) {
    return format >= 0 && format < FORMAT_COUNT ? &FORMATS[format] : nullptr;
}

// Folds only a, so b must be lower case: "WAV" matches "wav". The final comparison rejects
// prefixes, as "wa" ends where "wav" still has 'v'.
bool same_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

const EncoderBackend* encoder_backend(int format) {
    const FormatRow* r = row(format);
    return r != nullptr ? r->backend : nullptr;
}

extern "C" TTS_API int kelvomar_format_from_name(const char* name) {
    if (name == nullptr) return -1;
    // An Ogg stream of ours is always Opus.
    if (same_ignoring_case(name, "ogg")) return KELVOMAR_FORMAT_OPUS;
    for (int f = 0; f < FORMAT_COUNT; ++f)
        if (same_ignoring_case(name, FORMATS[f].name)) return f;
    // row rejects -1 too, so an unchecked result passed on as a format is refused as unknown.
    return -1;
}

extern "C" TTS_API const char* kelvomar_format_name(int format) {
    const FormatRow* r = row(format);
    return r != nullptr ? r->name : "";
}

extern "C" TTS_API const char* kelvomar_format_mime_type(int format) {
    const FormatRow* r = row(format);
    return r != nullptr ? r->mime_type : "";
}

extern "C" TTS_API int kelvomar_format_available(int format) {
    return encoder_backend(format) != nullptr ? 1 : 0;
}
