// The espeak-ng binding: loading the library at run time, initialising it,
// and turning text into IPA codepoints clause by clause.
#include "phonemes/phonemizer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/build_config.h"
#include "base/utf8.h"
#include "log/log.h"
#include "platform/dynlib.h"
#include "platform/env.h"

// The phonemizer tests build this file once more under a name that no library
// has, to see both the derived path and the loader's own search fail.
#if !defined(KELVOMAR_ESPEAK_LIBRARY_NAME) && defined(_WIN32)
#define KELVOMAR_ESPEAK_LIBRARY_NAME "espeak-ng.dll"
#elif !defined(KELVOMAR_ESPEAK_LIBRARY_NAME)
#define KELVOMAR_ESPEAK_LIBRARY_NAME "libespeak-ng.so.1"
#endif

const char* const PHONEMIZER_LIBRARY_NAME = KELVOMAR_ESPEAK_LIBRARY_NAME;

namespace {

constexpr size_t PATH_BUFFER_SIZE = 1024;
constexpr size_t PATH_COPY_MAX = 1004;  // leaves room for the file name and its NUL
constexpr size_t TEXT_BUFFER_SIZE = KELVOMAR_TEXT_LIMIT_BYTES + 1;

// espeak-ng's constants (speak_lib.h); we do not need its header to load it.
constexpr int AUDIO_OUTPUT_SYNCHRONOUS = 2;
// Without this espeak-ng calls exit() on a data directory it cannot use,
// which would end the host's process.
constexpr int ESPEAK_INITIALIZE_DONT_EXIT = 0x8000;
constexpr int ESPEAK_CHARS_AUTO = 0;
constexpr int ESPEAK_PHONEMES_IPA = 2;

// The sound library's variable naming its server, and one that cannot answer.
constexpr const char* SOUND_SERVER_VARIABLE = "PULSE_SERVER";
constexpr const char* SOUND_SERVER_UNREACHABLE = "unix:/dev/null";

// The continuation that makes espeak-ng give out a word it held back.
constexpr const char* HELD_WORD_RELEASE = " ";

constexpr int32_t OPEN_PAREN = 0x28;
constexpr int32_t CLOSE_PAREN = 0x29;
constexpr int32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr int32_t ZERO_WIDTH_NO_BREAK_SPACE = 0xFEFF;

// espeak-ng's voice description (speak_lib.h's espeak_VOICE).
struct EspeakVoice {
    const char* name;
    const char* languages;
    const char* identifier;
    unsigned char gender;
    unsigned char age;
    unsigned char variant;
    unsigned char xx1;
    int score;
    void* spare;
};

struct PhonemizerState {
    DynLib library;
    int (*initialize)(int output_mode, int buffer_length, const char* path, int options);
    int (*set_voice_by_name)(const char* name);
    const char* (*text_to_phonemes)(const void** text_ptr, int text_mode, int phoneme_mode);
    int (*terminate)();
    // For resolving a language to a voice; a library without them resolves
    // names only.
    int (*set_voice_by_properties)(EspeakVoice* wanted);
    EspeakVoice* (*get_current_voice)();
    int initialized;
    // The voice espeak-ng last selected successfully since initialisation,
    // empty when none: espeak-ng 1.51 keeps about 1.3 KiB for good on every
    // espeak_SetVoiceByName, so a long-running service selects only on change.
    char selected_voice[64];
};

PhonemizerState g_phonemizer;

// Guards g_phonemizer and every espeak-ng call, and the sharing below.
std::mutex g_espeak_mutex;
// The holds on espeak-ng, and the data path it was initialised with.
int g_holds;
std::string g_data_path;
bool g_data_path_null = true;

// Function pointers come back from the loader as void*.
template <typename Fn>
void resolve(DynLib library, const char* name, Fn* field) {
    *field = reinterpret_cast<Fn>(dynlib_symbol(library, name));
}

// Copies at most PATH_COPY_MAX bytes of data_path into path (already zeroed)
// and puts the library's file name after the last backslash, or else the last
// slash. Returns false when the path has no separator.
bool phonemizer_library_path(const char* data_path, char (&path)[PATH_BUFFER_SIZE]) {
    size_t length = 0;
    while (length < PATH_COPY_MAX && data_path[length] != '\0') length++;
    std::memcpy(path, data_path, length);
    char* separator = std::strrchr(path, '\\');
    if (separator == nullptr) separator = std::strrchr(path, '/');
    if (separator == nullptr) return false;
    std::snprintf(separator + 1, sizeof(path) - static_cast<size_t>(separator + 1 - path), "%s",
                  PHONEMIZER_LIBRARY_NAME);
    return true;
}

}  // namespace

// /dev/null is never a socket: a connection to it is refused at once. Windows
// has no such sound library.
bool phonemizer_sound_probe_block() {
#ifdef _WIN32
    return false;
#else
    return !env_is_set(SOUND_SERVER_VARIABLE) &&
           env_set_default(SOUND_SERVER_VARIABLE, SOUND_SERVER_UNREACHABLE) == 0;
#endif
}

void phonemizer_sound_probe_unblock(bool blocked) {
    if (blocked) env_unset(SOUND_SERVER_VARIABLE);
}

namespace {

int phonemizer_init_locked(const char* data_path, std::string* detail) {
    PhonemizerState& state = g_phonemizer;
    if (state.initialized) return 0;

    char path[PATH_BUFFER_SIZE] = {};
    if (data_path != nullptr && phonemizer_library_path(data_path, path)) {
        // A library held after a failed initialisation is released before the
        // new load, so repeated failures hold no extra references and the new
        // load starts from a fresh copy.
        if (state.library != nullptr) {
            dynlib_close(state.library);
            state.library = nullptr;
        }
        state.library = dynlib_open(path);
    }
    if (state.library == nullptr) {
        state.library = dynlib_open(PHONEMIZER_LIBRARY_NAME);
        if (state.library == nullptr) {
            // The ".dll" on every platform is kept for compatibility
            // (docs/compatibility.md).
            *detail = "Failed to load espeak-ng.dll";
            return -1;
        }
    }

    resolve(state.library, "espeak_Initialize", &state.initialize);
    resolve(state.library, "espeak_SetVoiceByName", &state.set_voice_by_name);
    resolve(state.library, "espeak_TextToPhonemes", &state.text_to_phonemes);
    resolve(state.library, "espeak_Terminate", &state.terminate);
    resolve(state.library, "espeak_SetVoiceByProperties", &state.set_voice_by_properties);
    resolve(state.library, "espeak_GetCurrentVoice", &state.get_current_voice);
    if (state.initialize == nullptr || state.set_voice_by_name == nullptr ||
        state.text_to_phonemes == nullptr || state.terminate == nullptr) {
        *detail = "Failed to resolve espeak-ng functions";
        dynlib_close(state.library);
        state.library = nullptr;
        return -1;
    }

    // A real initialisation returns the sample rate; 0 means espeak-ng could
    // not read its data.
    const bool blocked = phonemizer_sound_probe_block();
    int result =
        state.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, data_path, ESPEAK_INITIALIZE_DONT_EXIT);
    phonemizer_sound_probe_unblock(blocked);
    if (result <= 0) {
        *detail = "Failed to initialize espeak-ng (code " + std::to_string(result) + ")";
        return -1;
    }
    state.initialized = 1;
    state.selected_voice[0] = '\0';
    g_data_path_null = data_path == nullptr;
    g_data_path = data_path != nullptr ? data_path : "";
    return 0;
}

void phonemizer_terminate_locked() {
    PhonemizerState& state = g_phonemizer;
    if (state.initialized) state.terminate();
    // Unloading matters: espeak-ng cannot be initialised again in the same
    // loaded copy after espeak_Terminate. A library held after a failed
    // initialisation goes too: cleanup releases whatever loading acquired.
    if (state.library != nullptr) {
        dynlib_close(state.library);
        state.library = nullptr;
    }
    state.initialized = 0;
    state.selected_voice[0] = '\0';
}

// Remembers voice as the one selected; a name too long to remember is simply
// selected again next time.
void remember_selected_locked(const char* voice) {
    PhonemizerState& state = g_phonemizer;
    if (std::strlen(voice) < sizeof state.selected_voice)
        std::memcpy(state.selected_voice, voice, std::strlen(voice) + 1);
}

// Selects the voice unless it is the one selected last: 0, or -1.
int phonemizer_select_quiet_locked(const char* voice) {
    PhonemizerState& state = g_phonemizer;
    if (std::strcmp(state.selected_voice, voice) == 0 && state.selected_voice[0] != '\0') return 0;
    state.selected_voice[0] = '\0';
    if (state.set_voice_by_name(voice) != 0) return -1;
    remember_selected_locked(voice);
    return 0;
}

// The same, or -1 after "Failed to set espeak voice: %s".
int phonemizer_select_locked(const char* voice) {
    if (phonemizer_select_quiet_locked(voice) == 0) return 0;
    log_line(KELVOMAR_LOG_ERROR, "Failed to set espeak voice: %s\n", log_escaped(voice).c_str());
    return -1;
}

// espeak-ng initialised and set to the voice: 0, or -1 after "espeak-ng not
// initialized" or the selection's line.
int phonemizer_ready_locked(const char* voice) {
    if (!g_phonemizer.initialized) {
        log_line(KELVOMAR_LOG_ERROR, "espeak-ng not initialized\n");
        return -1;
    }
    return phonemizer_select_locked(voice);
}

// One espeak_TextToPhonemes call, in a function of its own so that the leak
// rules of the sanitizer build can name what espeak-ng keeps beneath it.
const char* phonemizer_next_clause(const void** cursor) {
    return g_phonemizer.text_to_phonemes(cursor, ESPEAK_CHARS_AUTO, ESPEAK_PHONEMES_IPA);
}

}  // namespace

int phonemizer_acquire(const char* data_path, PhonemizerJoin join, std::string* detail) {
    std::lock_guard<std::mutex> lock(g_espeak_mutex);
    if (g_phonemizer.initialized && join == PhonemizerJoin::SameDataPath && data_path != nullptr &&
        (g_data_path_null || g_data_path != data_path)) {
        *detail = "espeak-ng already runs with another data directory";
        return -1;
    }
    if (phonemizer_init_locked(data_path, detail) != 0) {
        // What a failed initialisation loaded goes unless someone holds it.
        if (g_holds == 0) phonemizer_terminate_locked();
        return -1;
    }
    g_holds++;
    return 0;
}

int phonemizer_resolve_voice(const char* voice, std::string* resolved) {
    std::lock_guard<std::mutex> lock(g_espeak_mutex);
    PhonemizerState& state = g_phonemizer;
    if (!state.initialized) return -1;
    if (phonemizer_select_quiet_locked(voice) == 0) {
        *resolved = voice;
        return 0;
    }
    if (state.set_voice_by_properties == nullptr || state.get_current_voice == nullptr) return -1;
    EspeakVoice wanted{};
    wanted.languages = voice;
    if (state.set_voice_by_properties(&wanted) != 0) return -1;
    const EspeakVoice* current = state.get_current_voice();
    if (current == nullptr || current->identifier == nullptr) return -1;
    *resolved = current->identifier;
    remember_selected_locked(resolved->c_str());
    return 0;
}

void phonemizer_release() {
    std::lock_guard<std::mutex> lock(g_espeak_mutex);
    if (g_holds > 0 && --g_holds == 0) phonemizer_terminate_locked();
}

int phoneme_string_collect(const char* phonemes, int32_t* out, int count, int max) {
    if (phonemes == nullptr) return count;
    const auto* p = reinterpret_cast<const unsigned char*>(phonemes);
    bool skipping = false;
    while (*p != 0) {
        // Continuation bytes are not checked for their 10xxxxxx pattern, only
        // for the terminating NUL: a sequence cut short by it yields nothing.
        size_t available = 1;
        while (available < 4 && p[available] != 0) available++;
        int32_t c = 0;
        const int taken = utf8_decode(p, available, &c);
        if (taken == 0) return count;
        p += taken;

        // "(xx)" spans are espeak-ng's language switch markers; they do not
        // nest, and the first ')' ends one.
        if (skipping) {
            if (c == CLOSE_PAREN) skipping = false;
        } else if (c == OPEN_PAREN) {
            skipping = true;
        } else if (c == ZERO_WIDTH_JOINER || c == ZERO_WIDTH_NO_BREAK_SPACE) {
            // invisible formatting, no phoneme
        } else if (count < max) {
            out[count++] = c;
        }
    }
    return count;
}

int phonemize(const char* voice, const char* text, int32_t* out, int max) {
    std::lock_guard<std::mutex> lock(g_espeak_mutex);
    if (phonemizer_ready_locked(voice) != 0) return -1;
    PhonemizerState& state = g_phonemizer;

    // A null text is phonemized as an empty one. A longer text is cut,
    // possibly inside a multi-byte character.
    char buffer[TEXT_BUFFER_SIZE];
    size_t length = 0;
    if (text != nullptr) {
        while (length < TEXT_BUFFER_SIZE - 1 && text[length] != '\0') {
            buffer[length] = text[length];
            length++;
        }
    }
    buffer[length] = '\0';

    // Every clause goes through espeak-ng, even once out is full; espeak-ng
    // moves the cursor on, or nulls it at the end of the text.
    int count = 0;
    const void* cursor = buffer;
    bool translated = false;
    while (cursor != nullptr && *static_cast<const char*>(cursor) != '\0') {
        const char* phonemes =
            state.text_to_phonemes(&cursor, ESPEAK_CHARS_AUTO, ESPEAK_PHONEMES_IPA);
        translated = true;
        if (phonemes == nullptr || phonemes[0] == '\0') continue;
        count = phoneme_string_collect(phonemes, out, count, max);
    }
    // espeak-ng 1.51 holds back a last word of one letter, digit or sign after
    // a clause break ("Hi. X"): it leaves the cursor on the NUL instead of
    // nulling it and gives the word out with its next translation, whatever
    // text that is. A lone space releases it here, into this text.
    if (translated && cursor != nullptr) {
        const void* release = HELD_WORD_RELEASE;
        count = phoneme_string_collect(
            state.text_to_phonemes(&release, ESPEAK_CHARS_AUTO, ESPEAK_PHONEMES_IPA), out, count,
            max);
    }
    return count;
}

int phonemize_clauses(const char* voice, const char* text, PhonemizeClauseFn fn, void* user) {
    std::lock_guard<std::mutex> lock(g_espeak_mutex);
    if (phonemizer_ready_locked(voice) != 0) return -1;
    const void* cursor = text;
    while (cursor != nullptr && *static_cast<const char*>(cursor) != '\0') {
        const size_t start = static_cast<size_t>(static_cast<const char*>(cursor) - text);
        const char* phonemes = phonemizer_next_clause(&cursor);
        const bool more = cursor != nullptr && *static_cast<const char*>(cursor) != '\0';
        const size_t end = cursor != nullptr
                               ? static_cast<size_t>(static_cast<const char*>(cursor) - text)
                               : start + std::strlen(text + start);
        fn(phonemes != nullptr ? phonemes : "", start, end, more, user);
    }
    return 0;
}
