// The process-wide engine state shared by loading and synthesis.
#pragma once

#include <onnxruntime_c_api.h>

#include "config/voice_config.h"

struct EngineState {
    const OrtApi* api;
    OrtEnv* env;
    OrtSession* session;
    OrtSessionOptions* session_options;
    OrtMemoryInfo* memory_info;
    int loaded;
    VoiceConfig config;
};

extern EngineState g_engine;

// Prints "ONNX Runtime error: %s" with the status's message, releases the
// status and returns -1. status must not be null.
int engine_report_status(OrtStatus* status);
