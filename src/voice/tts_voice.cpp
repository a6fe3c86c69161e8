// The seven functions' voice: a voice like any other, held for the process,
// with the progress and failure lines their hosts read.
#include "voice/tts_voice.h"

#include <cstdio>

#include "base/c_number.h"
#include "log/log.h"

namespace {

constexpr int CONFIG_PATH_SIZE = 1024;

kelvomar_voice* g_tts_voice;

void log_progress(VoiceLoadProgress point, const kelvomar_voice& voice, void* user) {
    const char* model_path = static_cast<const char*>(user);
    const VoiceConfig& config = voice.config;
    switch (point) {
        case VoiceLoadProgress::ConfigRead:
            log_line(KELVOMAR_LOG_INFO, "Loaded config: voice=%s, sample_rate=%d, phonemes=%d\n",
                     config.voice, config.sample_rate, config.phoneme_id_map_count);
            log_line(KELVOMAR_LOG_INFO, "Inference: noise_scale=%s, length_scale=%s, noise_w=%s\n",
                     c_number_fixed(config.noise_scale, 3).text,
                     c_number_fixed(config.length_scale, 3).text,
                     c_number_fixed(config.noise_w, 3).text);
            break;
        case VoiceLoadProgress::ModelOpening:
            log_line(KELVOMAR_LOG_INFO, "Loading ONNX model: %s\n", model_path);
            break;
    }
}

void log_failure(const VoiceLoadError& error, const char* config_path) {
    switch (error.step) {
        case VoiceLoadStep::ConfigOpen:
            log_line(KELVOMAR_LOG_ERROR, VOICE_CONFIG_OPEN_FAILED, config_path);
            log_line(KELVOMAR_LOG_ERROR, "Failed to parse model config: %s\n", config_path);
            break;
        case VoiceLoadStep::ConfigParse:
            log_line(KELVOMAR_LOG_ERROR, "Failed to parse model config: %s\n", config_path);
            break;
        case VoiceLoadStep::Espeak:
            log_line(KELVOMAR_LOG_ERROR, "%s\n", error.cause.c_str());
            break;
        case VoiceLoadStep::RuntimeApi:
            log_line(KELVOMAR_LOG_ERROR, "Failed to get ONNX Runtime API\n");
            break;
        case VoiceLoadStep::Runtime:
        case VoiceLoadStep::Model:
            log_line(KELVOMAR_LOG_ERROR, "ONNX Runtime error: %s\n", error.cause.c_str());
            break;
        case VoiceLoadStep::Memory:
        case VoiceLoadStep::None:
            log_line(KELVOMAR_LOG_ERROR, "Out of memory\n");
            break;
    }
}

}  // namespace

int tts_voice_load(const char* model_path, const char* config_path, const char* espeak_data_path) {
    if (g_tts_voice != nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "Model already loaded. Call tts_cleanup() first.\n");
        return -1;
    }
    if (model_path == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "No model path given\n");
        return -1;
    }
    // The derived path is cut as the hosts have always had it: at 1023 bytes.
    char default_config_path[CONFIG_PATH_SIZE];
    if (config_path == nullptr) {
        std::snprintf(default_config_path, sizeof default_config_path, "%s.json", model_path);
        config_path = default_config_path;
    }

    VoiceLoadOptions options;
    options.config_path = config_path;
    options.espeak_data_path = espeak_data_path;
    // Its hosts have always joined espeak-ng as it runs, loaded voices
    // without a phoneme map, and had the voice selected by its name at each
    // call (a name espeak-ng refuses fails each call with its line); and
    // their session keeps its settings: the graph
    // as the model file has it, and memory returned after every run (no arena,
    // no pattern), which a host loading one voice for a few calls wants.
    options.espeak_any_data_path = true;
    options.espeak_data_path_checked = false;
    options.espeak_voice_resolved = false;
    options.phoneme_map_required = false;
    options.optimise_graph = false;
    options.cpu_mem_arena = false;
    options.mem_pattern = false;
    options.on_progress = log_progress;
    options.user = const_cast<char*>(model_path);

    VoiceLoadError error;
    if (voice_load(model_path, options, &g_tts_voice, &error) != KELVOMAR_OK) {
        log_failure(error, config_path);
        return -1;
    }
    log_line(KELVOMAR_LOG_INFO, "Model loaded successfully.\n");
    return 0;
}

void tts_voice_release() {
    voice_free(g_tts_voice);
    g_tts_voice = nullptr;
}

kelvomar_voice* tts_voice() {
    return g_tts_voice;
}
