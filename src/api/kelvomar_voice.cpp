// The native interface's voices: loading through the voice loader, release,
// what a host may ask of a voice, and the heap their runs use.
#include <string>

#include "api/params.h"
#include "base/build_config.h"
#include "kelvomar.h"
#include "log/log.h"
#include "log/status.h"
#include "platform/file.h"
#include "voice/heap_return.h"
#include "voice/voice.h"

namespace {

bool file_readable(const char* path) {
    FILE* f = file_open_regular(path);
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" TTS_API void kelvomar_voice_params_default(kelvomar_voice_params* params) {
    if (params == nullptr) return;
    *params = kelvomar_voice_params{};
    params->struct_size = sizeof *params;
    // Measured on the VITS-sized benchmark model (bench/README.md): the arena
    // is as fast or faster and lowers the peak; the memory pattern only adds
    // to the peak, as every sentence brings a new input shape to plan for.
    params->cpu_mem_arena = 1;
    params->mem_pattern = 0;
}

extern "C" TTS_API int kelvomar_voice_load(const char* model_path,
                                           const kelvomar_voice_params* params,
                                           kelvomar_voice** out) {
    if (out == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: no result pointer");
    *out = nullptr;
    if (model_path == nullptr || model_path[0] == '\0')
        return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: no model path");
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    if (!params_merge(params, &p))
        return status_fail(KELVOMAR_ERR_ARGUMENT,
                           "voice load: struct_size %llu is not one of this library's",
                           static_cast<unsigned long long>(params->struct_size));

    // The runtime makes a thread per count at once: a count beyond any
    // machine ends in an allocation failure deep inside it.
    if (p.intra_op_threads < 0 || p.intra_op_threads > KELVOMAR_INTRA_OP_THREADS_MAX)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: intra_op_threads %d is not 0 to %d",
                           p.intra_op_threads, KELVOMAR_INTRA_OP_THREADS_MAX);
    // The model first: a missing one says more than its missing configuration.
    // A FIFO or a device would hold or confuse the runtime's reading.
    const std::string shown = log_escaped(model_path);
    if (file_not_regular(model_path))
        return status_fail(KELVOMAR_ERR_MODEL, "model is not a regular file: %s", shown.c_str());
    if (!file_readable(model_path))
        return status_fail(KELVOMAR_ERR_NOT_FOUND, "model file not found: %s", shown.c_str());

    VoiceLoadOptions options;
    options.config_path = p.config_path;
    options.espeak_data_path = p.espeak_data_path;
    options.intra_op_threads = p.intra_op_threads;
    options.cpu_mem_arena = p.cpu_mem_arena != 0;
    options.mem_pattern = p.mem_pattern != 0;
    options.read_lexicon = true;
    VoiceLoadError error;
    kelvomar_voice* voice = nullptr;
    if (voice_load(model_path, options, &voice, &error) != KELVOMAR_OK)
        return status_fail(error.status, "%s", error.detail.c_str());
    const int speakers = voice_speaker_count(*voice);
    log_line(KELVOMAR_LOG_INFO, "Loaded voice %s: espeak voice %s, %d Hz, %d speaker%s\n",
             shown.c_str(), log_escaped(voice->config.voice).c_str(), voice->config.sample_rate,
             speakers, speakers == 1 ? "" : "s");
    *out = voice;
    return KELVOMAR_OK;
}

extern "C" TTS_API void kelvomar_voice_free(kelvomar_voice* voice) {
    voice_free(voice);
}

extern "C" TTS_API int kelvomar_voice_sample_rate(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->config.sample_rate : 0;
}

extern "C" TTS_API int kelvomar_voice_speaker_count(const kelvomar_voice* voice) {
    return voice != nullptr ? voice_speaker_count(*voice) : 0;
}

extern "C" TTS_API const char* kelvomar_voice_speaker_name(const kelvomar_voice* voice, int id) {
    if (voice == nullptr || id < 0 || static_cast<size_t>(id) >= voice->facts.speakers.size())
        return nullptr;
    const std::string& name = voice->facts.speakers[static_cast<size_t>(id)];
    return name.empty() ? nullptr : name.c_str();
}

extern "C" TTS_API int kelvomar_voice_speaker_id(const kelvomar_voice* voice, const char* name) {
    if (voice == nullptr || name == nullptr) return -1;
    return voice_speaker_id(*voice, name);
}

extern "C" TTS_API const char* kelvomar_voice_id(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->id.c_str() : "";
}

extern "C" TTS_API int kelvomar_voice_has_timings(const kelvomar_voice* voice) {
    return voice != nullptr && voice->model_has_durations ? 1 : 0;
}

extern "C" TTS_API const char* kelvomar_voice_espeak_voice(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->config.voice : "";
}

extern "C" TTS_API const char* kelvomar_voice_language(const kelvomar_voice* voice) {
    if (voice == nullptr) return "";
    return voice->facts.language.empty() ? voice->config.voice : voice->facts.language.c_str();
}

extern "C" TTS_API int kelvomar_heap_map_large_blocks(void) {
    return heap_map_large_blocks() ? 1 : 0;
}

extern "C" TTS_API const char* kelvomar_version(void) {
    return KELVOMAR_VERSION;
}
