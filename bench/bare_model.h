// The loaded voice's own session fed directly with the IDs tts_to_file would
// give it: the model's cost alone, shared by the benchmark and the profiler.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include "base/build_config.h"
#include "bench/bench_texts.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "voice/runtime.h"
#include "voice/tts_voice.h"

// A benchmark over a failed call would measure nothing: stop the run.
inline void bench_ort_check(OrtStatus* status) {
    if (status != nullptr) {
        std::fprintf(stderr, "bench: ONNX Runtime error: %s\n",
                     OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION)->GetErrorMessage(status));
        std::exit(1);
    }
}

struct BareModelRun {
    int32_t codepoints[MAX_PHONEMES];
    int64_t ids[MAX_PHONEME_IDS];
    int64_t n;
    int64_t shape[2];
    int64_t length_shape[1];
    int64_t scales_shape[1];
    float scales[3];
    OrtValue* inputs[3];
};

// Phonemizes and encodes text with the loaded voice, and creates the three
// input values over run's buffers (run must stay in place until released).
inline void bare_model_prepare(BareModelRun* run, const std::string& text) {
    const OrtApi* api = tts_voice()->api;
    int c = phonemize(tts_voice()->config.voice, text.c_str(), run->codepoints, MAX_PHONEMES);
    run->n =
        phoneme_ids_encode(run->codepoints, c, &tts_voice()->config, run->ids, MAX_PHONEME_IDS);
    run->shape[0] = 1;
    run->shape[1] = run->n;
    run->length_shape[0] = 1;
    run->scales_shape[0] = 3;
    run->scales[0] = tts_voice()->config.noise_scale;
    run->scales[1] = tts_voice()->config.length_scale;
    run->scales[2] = tts_voice()->config.noise_w;
    bench_ort_check(api->CreateTensorWithDataAsOrtValue(
        tts_voice()->memory_info, run->ids, run->n * 8, run->shape, 2,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &run->inputs[0]));
    bench_ort_check(api->CreateTensorWithDataAsOrtValue(
        tts_voice()->memory_info, &run->n, 8, run->length_shape, 1,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &run->inputs[1]));
    bench_ort_check(api->CreateTensorWithDataAsOrtValue(
        tts_voice()->memory_info, run->scales, 12, run->scales_shape, 1,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &run->inputs[2]));
}

// One run of the session; the caller releases the output value.
inline OrtValue* bare_model_run(BareModelRun* run) {
    static const char* const in_names[3] = {"input", "input_lengths", "scales"};
    static const char* const out_names[1] = {"output"};
    OrtValue* output = nullptr;
    bench_ort_check(tts_voice()->api->Run(tts_voice()->session, nullptr, in_names, run->inputs, 3,
                                          out_names, 1, &output));
    return output;
}

inline void bare_model_release(BareModelRun* run) {
    for (OrtValue*& v : run->inputs) {
        tts_voice()->api->ReleaseValue(v);
        v = nullptr;
    }
}

// What loading costs without the library: espeak-ng loaded and initialised, a
// session created with the seven functions' options, and all of it released again.
// Exits on any failure.
inline void bench_bare_load_cycle(const char* model) {
    const OrtApi* api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    void* lib = dlopen("/usr/lib/x86_64-linux-gnu/libespeak-ng.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) std::exit(1);
    auto init =
        reinterpret_cast<int (*)(int, int, const char*, int)>(dlsym(lib, "espeak_Initialize"));
    auto term = reinterpret_cast<int (*)()>(dlsym(lib, "espeak_Terminate"));
    const bool blocked = phonemizer_sound_probe_block();  // as the loader does
    if (init(2, 0, BENCH_ESPEAK_DATA, 0x8000) <= 0) std::exit(1);
    phonemizer_sound_probe_unblock(blocked);
    OrtEnv* env = nullptr;
    OrtSessionOptions* opts = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* mem = nullptr;
    runtime_telemetry_default_off();  // as the loader does
    if (api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kelvomar-tts", &env) != nullptr ||
        api->CreateSessionOptions(&opts) != nullptr)
        std::exit(1);
    OrtStatus* st;
    if ((st = api->SetSessionGraphOptimizationLevel(opts, ORT_DISABLE_ALL))) api->ReleaseStatus(st);
    if ((st = api->DisableCpuMemArena(opts))) api->ReleaseStatus(st);
    if ((st = api->DisableMemPattern(opts))) api->ReleaseStatus(st);
    if ((st = api->DisableProfiling(opts))) api->ReleaseStatus(st);
    if (api->CreateSession(env, model, opts, &session) != nullptr ||
        api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem) != nullptr)
        std::exit(1);
    api->ReleaseSession(session);
    api->ReleaseSessionOptions(opts);
    api->ReleaseMemoryInfo(mem);
    api->ReleaseEnv(env);
    term();
    dlclose(lib);
}
