// A fixed number of iterations of one stage, for profilers (perf, callgrind)
// and for comparisons that need the same work on both sides:
//
//   kelvomar_profile CASE TEXT ITERATIONS
//
// CASE is tts, model, model-gap, espeak, phonemize, convert, steps,
// steps-pause, load or load-bare (TEXT is then not used); TEXT is
// sentence, paragraph or max. Prints, per iteration, the wall time, the
// calling thread's CPU time and the whole process's CPU time (ONNX Runtime's
// worker threads included), and the page faults. model-gap runs the phonemizer
// on the same text between the model runs, outside the timing, so that the
// session sees the same pauses as inside tts_to_file. steps makes the calls
// tts_to_file makes, in its order, and prints the wall time of each step;
// steps-pause waits 100 ms after each model run, outside the timings, so that
// ONNX Runtime's worker threads have stopped spinning when the steps after the
// run begin.
#include <onnxruntime_c_api.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "bench/bare_model.h"
#include "bench/bench_texts.h"
#include "kelvomar_tts.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "voice/runtime.h"
#include "voice/tts_voice.h"

namespace {

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Sample {
    double wall, thread_cpu, process_cpu;
    long faults;
};

Sample now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {seconds(CLOCK_MONOTONIC), seconds(CLOCK_THREAD_CPUTIME_ID),
            seconds(CLOCK_PROCESS_CPUTIME_ID), u.ru_minflt + u.ru_majflt};
}

// One tts_load_model + tts_cleanup; a function of its own so that callgrind
// can count it alone (--toggle-collect).
__attribute__((noinline)) void profile_load_cycle(const char* model) {
    if (tts_load_model(model, nullptr, BENCH_ESPEAK_DATA) != 0) std::exit(1);
    tts_cleanup();
}

// The same work without the library: espeak-ng loaded and initialised, the
// session created with the seven functions' options, and all of it released again.
__attribute__((noinline)) void profile_bare_load_cycle(const char* model) {
    bench_bare_load_cycle(model);
}

int32_t g_cps[MAX_PHONEMES];
int64_t g_ids[MAX_PHONEME_IDS];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: kelvomar_profile "
                     "tts|model|model-gap|espeak|phonemize|convert|steps|steps-pause "
                     "sentence|paragraph|max ITERATIONS\n");
        return 2;
    }
    const std::string which = argv[1];
    const std::string& text = bench_text(bench_text_index(argv[2]));
    const int iterations = std::atoi(argv[3]);
    // The tone voice, as in the benchmark.
    const std::string model =
        std::string(KELVOMAR_SOURCE_DIR) + "/tests/fixtures/models/tones.onnx";
    const std::string wav = "/tmp/kelvomar-profile-" + std::to_string(getpid()) + ".wav";

    // The library's progress lines would swamp the figures.
    int saved_stderr = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);

    if (which == "load" || which == "load-bare") {
        Sample a = now();
        for (int i = 0; i < iterations; ++i) {
            if (which == "load") {
                profile_load_cycle(model.c_str());
            } else {
                profile_bare_load_cycle(model.c_str());
            }
        }
        Sample b = now();
        dup2(saved_stderr, 2);
        std::fprintf(stderr,
                     "%s: %d iterations, per iteration wall %.3f ms, thread cpu %.3f ms, process "
                     "cpu %.3f ms\n",
                     which.c_str(), iterations, 1e3 * (b.wall - a.wall) / iterations,
                     1e3 * (b.thread_cpu - a.thread_cpu) / iterations,
                     1e3 * (b.process_cpu - a.process_cpu) / iterations);
        return 0;
    }
    if (tts_load_model(model.c_str(), nullptr, BENCH_ESPEAK_DATA) != 0) return 1;
    const OrtApi* api = tts_voice()->api;

    static BareModelRun run;
    bare_model_prepare(&run, text);
    const int64_t n = run.n;

    // espeak-ng's own functions, from the copy the library loaded.
    void* lib = dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto set_voice = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "espeak_SetVoiceByName"));
    auto to_phonemes = reinterpret_cast<const char* (*)(const void**, int, int)>(
        dlsym(lib, "espeak_TextToPhonemes"));
    dlclose(lib);  // drops only the reference NOLOAD took

    std::vector<float> wave(22050 * 60);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = 0.5f * static_cast<float>(i % 100) / 100;
    std::vector<int16_t> pcm(wave.size());

    if (which == "steps" || which == "steps-pause") {
        // phonemize, encode, run, peak + conversion (with the sample buffer), write.
        double step[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < iterations; ++i) {
            double t0 = seconds(CLOCK_MONOTONIC);
            int c = phonemize(tts_voice()->config.voice, text.c_str(), g_cps, MAX_PHONEMES);
            double t1 = seconds(CLOCK_MONOTONIC);
            int64_t ids =
                phoneme_ids_encode(g_cps, c, &tts_voice()->config, g_ids, MAX_PHONEME_IDS);
            double t2 = seconds(CLOCK_MONOTONIC);
            if (ids != n) return 1;
            OrtValue* output = bare_model_run(&run);
            double t3 = seconds(CLOCK_MONOTONIC);
            step[2] += t3 - t2;
            if (which == "steps-pause") {
                usleep(100000);
                t3 = seconds(CLOCK_MONOTONIC);
            }
            void* data = nullptr;
            OrtTensorTypeAndShapeInfo* info = nullptr;
            size_t elements = 0;
            bench_ort_check(api->GetTensorMutableData(output, &data));
            bench_ort_check(api->GetTensorTypeAndShape(output, &info));
            bench_ort_check(api->GetTensorShapeElementCount(info, &elements));
            api->ReleaseTensorTypeAndShapeInfo(info);
            const int64_t count = static_cast<int64_t>(elements);
            const float* samples = static_cast<const float*>(data);
            auto* out = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * (elements + 1)));
            pcm16_from_float(samples, count, pcm16_find_peak(samples, count), out);
            double t4 = seconds(CLOCK_MONOTONIC);
            if (wav_write_pcm16(wav.c_str(), out, count, tts_voice()->config.sample_rate) != 0)
                return 1;
            double t5 = seconds(CLOCK_MONOTONIC);
            std::free(out);
            api->ReleaseValue(output);
            step[0] += t1 - t0;
            step[1] += t2 - t1;
            step[3] += t4 - t3;
            step[4] += t5 - t4;
        }
        unlink(wav.c_str());
        dup2(saved_stderr, 2);
        std::fprintf(stderr,
                     "%s %s: %d iterations, per iteration wall: phonemize %.3f ms, encode %.3f "
                     "ms, model %.3f ms, peak + conversion %.3f ms, WAV %.3f ms\n",
                     which.c_str(), argv[2], iterations, 1e3 * step[0] / iterations,
                     1e3 * step[1] / iterations, 1e3 * step[2] / iterations,
                     1e3 * step[3] / iterations, 1e3 * step[4] / iterations);
        return 0;
    }

    Sample total{0, 0, 0, 0};
    size_t bytes = 0;
    for (int i = 0; i < iterations; ++i) {
        if (which == "model-gap")
            phonemize(tts_voice()->config.voice, text.c_str(), g_cps, MAX_PHONEMES);
        Sample a = now();
        if (which == "tts") {
            if (tts_to_file(text.c_str(), wav.c_str(), 1.0f, -1) != 0) return 1;
        } else if (which == "model" || which == "model-gap") {
            OrtValue* output = bare_model_run(&run);
            api->ReleaseValue(output);
        } else if (which == "espeak") {
            // Selected once: phonemize too selects only when the voice changes.
            if (i == 0) set_voice(tts_voice()->config.voice);
            const void* pos = text.c_str();
            while (pos != nullptr && *static_cast<const char*>(pos) != '\0') {
                const char* ph = to_phonemes(&pos, 0, 2);
                if (ph != nullptr) bytes += std::strlen(ph);
            }
        } else if (which == "phonemize") {
            bytes += static_cast<size_t>(
                phonemize(tts_voice()->config.voice, text.c_str(), g_cps, MAX_PHONEMES));
        } else if (which == "convert") {
            float peak = pcm16_find_peak(wave.data(), static_cast<int64_t>(wave.size()));
            pcm16_from_float(wave.data(), static_cast<int64_t>(wave.size()), peak, pcm.data());
            bytes += static_cast<size_t>(pcm[12345]);
        } else {
            return 2;
        }
        Sample b = now();
        total.wall += b.wall - a.wall;
        total.thread_cpu += b.thread_cpu - a.thread_cpu;
        total.process_cpu += b.process_cpu - a.process_cpu;
        total.faults += b.faults - a.faults;
    }
    bare_model_release(&run);
    unlink(wav.c_str());

    dup2(saved_stderr, 2);
    std::fprintf(stderr,
                 "%s %s: %d iterations, per iteration wall %.3f ms, thread cpu %.3f ms, process "
                 "cpu %.3f ms, page faults %ld (%zu)\n",
                 which.c_str(), argv[2], iterations, 1e3 * total.wall / iterations,
                 1e3 * total.thread_cpu / iterations, 1e3 * total.process_cpu / iterations,
                 total.faults / iterations, bytes);
    return 0;
}
