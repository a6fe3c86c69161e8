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

// ONNX Runtime's usage telemetry is on by default: it stores a device id and
// an event store under $HOME, logs into /tmp, queues the host's details for
// upload, and on some releases overflows the stack when the command line is
// long. This turns it off for the process (ORT_DISABLE_TELEMETRY=1) unless
// the host has set the variable to a value of its own (an empty one is no
// choice): ORT_DISABLE_TELEMETRY=0 opts in.
// Called before the first runtime call by the engine and by anything else
// here that creates a runtime environment.
void engine_telemetry_default_off();

// The same for an environment where the runtime has a switch of its own
// (Windows), unless the host opted in; does nothing elsewhere.
void engine_telemetry_env_off(const OrtApi* api, OrtEnv* env);
