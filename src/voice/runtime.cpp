// The runtime's API table, its telemetry switch and its log sink.
#include "voice/runtime.h"

#include "base/build_config.h"
#include "log/log.h"
#include "platform/env.h"

namespace {

constexpr const char* TELEMETRY_VARIABLE = "ORT_DISABLE_TELEMETRY";
constexpr const char* LOG_ID = "kelvomar-tts";

int log_level_of(OrtLoggingLevel severity) {
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE:
        case ORT_LOGGING_LEVEL_INFO:
            return KELVOMAR_LOG_INFO;
        case ORT_LOGGING_LEVEL_WARNING:
            return KELVOMAR_LOG_WARNING;
        default:
            return KELVOMAR_LOG_ERROR;
    }
}

thread_local RuntimeLinesHeld* t_held = nullptr;

// The runtime's default sink writes to standard error in terminal colours,
// whatever log callback the host set; this one hands the message on as one
// line. The message may quote the model's own names, so it is escaped.
void runtime_log_line(void*, OrtLoggingLevel severity, const char*, const char*, const char*,
                      const char* message) {
    const std::string line = "ONNX Runtime: " + log_escaped(message);
    if (t_held != nullptr) {
        t_held->lines.emplace_back(log_level_of(severity), line);
        return;
    }
    log_line(log_level_of(severity), "%s\n", line.c_str());
}

}  // namespace

void runtime_telemetry_default_off() {
    // Only a full environment can refuse; the load goes on with the default.
    (void)env_set_default(TELEMETRY_VARIABLE, "1");
}

const OrtApi* runtime_api() {
    runtime_telemetry_default_off();
    return OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
}

OrtStatus* runtime_env_create(const OrtApi* api, OrtEnv** out) {
    OrtStatus* status = api->CreateEnvWithCustomLogger(runtime_log_line, nullptr,
                                                       ORT_LOGGING_LEVEL_WARNING, LOG_ID, out);
    if (status != nullptr) return status;
#ifdef _WIN32
    // On Windows the telemetry has a switch of its own on the environment.
    if (!env_equals(TELEMETRY_VARIABLE, "0")) {
        OrtStatus* off = api->DisableTelemetryEvents(*out);
        if (off != nullptr) api->ReleaseStatus(off);
    }
#endif
    return nullptr;
}

RuntimeLinesHeld::RuntimeLinesHeld() : outer(t_held) {
    t_held = this;
}

RuntimeLinesHeld::~RuntimeLinesHeld() {
    t_held = outer;
    for (const auto& held : lines) {
        if (failed_call && held.first == KELVOMAR_LOG_ERROR) continue;
        log_line(held.first, "%s\n", held.second.c_str());
    }
}
