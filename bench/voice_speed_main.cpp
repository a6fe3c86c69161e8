// How much faster than real time a voice speaks on one core: the phonemizer
// and the voice's own session, opened with one intra-op and one inter-op
// thread, on the benchmark paragraph.
//
//   kelvomar_voice_speed [MODEL [RUNS]]     (default: the demo voice, 15 runs)
//
// Prints the audio length, the median wall time of phonemizing and of one
// model run, and the real-time factor of both together.
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bare_model.h"
#include "bench/bench_texts.h"
#include "kelvomar_tts.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "voice/runtime.h"
#include "voice/tts_voice.h"

namespace {

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int32_t g_codepoints[MAX_PHONEMES];

}  // namespace

int main(int argc, char** argv) {
    const std::string model =
        argc > 1 ? argv[1] : std::string(KELVOMAR_SOURCE_DIR) + "/voices/demo/demo.onnx";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    if (runs < 1) return 2;
    if (tts_load_model(model.c_str(), nullptr, BENCH_ESPEAK_DATA) != 0) return 1;
    const OrtApi* api = tts_voice()->api;

    // The engine's session options, with one thread of each kind.
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    bench_ort_check(api->CreateSessionOptions(&options));
    bench_ort_check(api->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    bench_ort_check(api->DisableCpuMemArena(options));
    bench_ort_check(api->DisableMemPattern(options));
    bench_ort_check(api->SetIntraOpNumThreads(options, 1));
    bench_ort_check(api->SetInterOpNumThreads(options, 1));
    bench_ort_check(api->CreateSession(tts_voice()->env, model.c_str(), options, &session));

    const std::string text = bench_paragraph();
    static BareModelRun run;
    bare_model_prepare(&run, text);
    static const char* const in_names[3] = {"input", "input_lengths", "scales"};
    static const char* const out_names[1] = {"output"};
    std::vector<double> phonemize_s, model_s;
    size_t samples = 0;
    for (int i = 0; i < runs; ++i) {
        double t0 = wall_seconds();
        int c = phonemize(tts_voice()->config.voice, text.c_str(), g_codepoints, MAX_PHONEMES);
        if (c <= 0) return 1;
        double t1 = wall_seconds();
        OrtValue* output = nullptr;
        bench_ort_check(api->Run(session, nullptr, in_names, run.inputs, 3, out_names, 1, &output));
        double t2 = wall_seconds();
        OrtTensorTypeAndShapeInfo* info = nullptr;
        bench_ort_check(api->GetTensorTypeAndShape(output, &info));
        bench_ort_check(api->GetTensorShapeElementCount(info, &samples));
        api->ReleaseTensorTypeAndShapeInfo(info);
        api->ReleaseValue(output);
        phonemize_s.push_back(t1 - t0);
        model_s.push_back(t2 - t1);
    }
    const double audio = static_cast<double>(samples) / tts_voice()->config.sample_rate;
    const double p = median(phonemize_s), m = median(model_s);
    std::printf("audio %.2f s; median of %d runs: phonemize %.4f s, model %.4f s (1 thread)\n",
                audio, runs, p, m);
    std::printf("real-time factor: %.1fx (model alone %.1fx)\n", audio / (p + m), audio / m);
    bare_model_release(&run);
    api->ReleaseSession(session);
    api->ReleaseSessionOptions(options);
    tts_cleanup();
    return 0;
}
