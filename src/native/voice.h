// A voice of the native interface: its configuration, its facts and its own
// ONNX Runtime session.
#pragma once

#include <memory>
#include <string>

#include <onnxruntime_c_api.h>

#include "config/voice_config.h"
#include "config/voice_facts.h"
#include "kelvomar.h"

struct kelvomar_voice {
    VoiceConfig config;
    VoiceFacts facts;
    std::string id;          // the model file's stem (kelvomar_voice_id)
    bool speakers_declared;  // the configuration names a speaker count or map
    bool model_needs_sid;    // "sid" is a required input of the model
    bool model_takes_sid;    // "sid" is an input, required or with a default
    const OrtApi* api;
    OrtEnv* env;
    OrtSessionOptions* options;
    OrtSession* session;
    OrtMemoryInfo* memory_info;
    bool holds_espeak;
};
