// Voice loading and release: the process-wide engine state and the ONNX
// Runtime objects it owns.
#include <cstdio>

#include "base/build_config.h"
#include "base/c_number.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "log/log.h"
#include "phonemes/phonemizer.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/model_path.h"

EngineState g_engine;

namespace {

constexpr int CONFIG_PATH_SIZE = 1024;
constexpr const char* ORT_TELEMETRY_VARIABLE = "ORT_DISABLE_TELEMETRY";

// The option setters never stop a load; a status they return is only freed.
void ignore_status(OrtStatus* status) {
    if (status != nullptr) g_engine.api->ReleaseStatus(status);
}

// Frees the ONNX Runtime objects held in the state, session before its
// options and the environment last, and nulls their fields. Makes no runtime
// call when every field is already null.
void engine_release_objects() {
    const OrtApi* api = g_engine.api;
    if (api == nullptr) return;  // nothing can have been created without it
    if (g_engine.session != nullptr) {
        api->ReleaseSession(g_engine.session);
        g_engine.session = nullptr;
    }
    if (g_engine.session_options != nullptr) {
        api->ReleaseSessionOptions(g_engine.session_options);
        g_engine.session_options = nullptr;
    }
    if (g_engine.memory_info != nullptr) {
        api->ReleaseMemoryInfo(g_engine.memory_info);
        g_engine.memory_info = nullptr;
    }
    if (g_engine.env != nullptr) {
        api->ReleaseEnv(g_engine.env);
        g_engine.env = nullptr;
    }
}

}  // namespace

// On Windows the runtime's telemetry has a switch of its own on the
// environment object; it goes off too, unless the host opted in.
void engine_telemetry_env_off(const OrtApi* api, OrtEnv* env) {
#ifdef _WIN32
    if (!env_equals(ORT_TELEMETRY_VARIABLE, "0")) {
        OrtStatus* status = api->DisableTelemetryEvents(env);
        if (status != nullptr) api->ReleaseStatus(status);
    }
#else
    (void)api;
    (void)env;
#endif
}

void engine_telemetry_default_off() {
    // Only a full environment can refuse; the load goes on with the default.
    (void)env_set_default(ORT_TELEMETRY_VARIABLE, "1");
}

int engine_report_status(OrtStatus* status) {
    log_line(KELVOMAR_LOG_ERROR, "ONNX Runtime error: %s\n", g_engine.api->GetErrorMessage(status));
    g_engine.api->ReleaseStatus(status);
    return -1;
}

int engine_load(const char* model_path, const char* config_path, const char* espeak_data_path) {
    if (g_engine.loaded) {
        log_line(KELVOMAR_LOG_ERROR, "Model already loaded. Call tts_cleanup() first.\n");
        return -1;
    }
    if (model_path == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "No model path given\n");
        return -1;
    }

    char default_config_path[CONFIG_PATH_SIZE];
    if (config_path == nullptr) {
        std::snprintf(default_config_path, sizeof default_config_path, "%s.json", model_path);
        config_path = default_config_path;
    }

    VoiceConfig& config = g_engine.config;
    if (voice_config_load(config_path, &config) != 0) {
        log_line(KELVOMAR_LOG_ERROR, "Failed to parse model config: %s\n", config_path);
        return -1;
    }
    log_line(KELVOMAR_LOG_INFO, "Loaded config: voice=%s, sample_rate=%d, phonemes=%d\n",
             config.voice, config.sample_rate, config.phoneme_id_map_count);
    log_line(KELVOMAR_LOG_INFO, "Inference: noise_scale=%s, length_scale=%s, noise_w=%s\n",
             c_number_fixed(config.noise_scale, 3).text,
             c_number_fixed(config.length_scale, 3).text, c_number_fixed(config.noise_w, 3).text);

    if (phonemizer_init(espeak_data_path) != 0) return -1;

    engine_telemetry_default_off();
    g_engine.api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    if (g_engine.api == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "Failed to get ONNX Runtime API\n");
        return -1;
    }
    const OrtApi* api = g_engine.api;

    // Objects an earlier failed load left behind would otherwise be
    // overwritten and leak; they go in the same order tts_cleanup uses.
    engine_release_objects();

    OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kelvomar-tts", &g_engine.env);
    if (status != nullptr) return engine_report_status(status);
    engine_telemetry_env_off(g_engine.api, g_engine.env);

    status = api->CreateSessionOptions(&g_engine.session_options);
    if (status != nullptr) return engine_report_status(status);

    OrtSessionOptions* options = g_engine.session_options;
    ignore_status(api->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    ignore_status(api->DisableCpuMemArena(options));
    ignore_status(api->DisableMemPattern(options));
    ignore_status(api->DisableProfiling(options));

    log_line(KELVOMAR_LOG_INFO, "Loading ONNX model: %s\n", model_path);
    // The runtime's own open would wait forever on a FIFO without a writer; a
    // missing file is left to the runtime, which names it.
    if (file_not_regular(model_path)) {
        log_line(KELVOMAR_LOG_ERROR, "ONNX Runtime error: %s is not a regular file\n", model_path);
        return -1;
    }
    ModelPathBuffer path_buffer;
    const ORTCHAR_T* ort_path = model_path_convert(model_path, &path_buffer);
    status = api->CreateSession(g_engine.env, ort_path, options, &g_engine.session);
    if (status != nullptr) return engine_report_status(status);

    status = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &g_engine.memory_info);
    if (status != nullptr) return engine_report_status(status);

    log_line(KELVOMAR_LOG_INFO, "Model loaded successfully.\n");
    g_engine.loaded = 1;
    return 0;
}

void engine_release() {
    engine_release_objects();
    phonemizer_terminate();
    g_engine.loaded = 0;
}
