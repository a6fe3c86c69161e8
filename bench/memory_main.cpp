// The memory of concurrent runs on one voice, for one runtime memory setting:
//
//   kelvomar_memory_bench MODEL SETTING RUNS [THREADS]
//
// loads MODEL once (THREADS intra-op threads, default 2), speaks one
// sentence, then RUNS threads speak a sentence each at the same time, then
// the process idles. SETTING is the session's memory arena: "kept" (on, never
// shrunk), "shrink" (on, each run hands its free blocks back: the native
// default), "off"; a "+trim" suffix also hands the C library's free heap
// pages back after the burst. Prints one line: resident memory after the
// load, after the first sentence, the peak, and idle after the burst (KiB),
// the burst's wall time and audio. Run a fresh process per setting, so that
// each peak is its own (bench/run_memory.sh).
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.h"
#include "bench_texts.h"
#include "kelvomar.h"
#include "voice/voice.h"

namespace {

using Clock = std::chrono::steady_clock;

long resident_kib() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void quiet(int, const char*, void*) {}

size_t speak(kelvomar_voice* voice, const char* text) {
    kelvomar_audio* audio = nullptr;
    if (kelvomar_synthesize(voice, text, nullptr, &audio) != KELVOMAR_OK) {
        std::fprintf(stderr, "synthesize: %s\n", kelvomar_last_error());
        std::exit(1);
    }
    const size_t samples = audio->sample_count;
    kelvomar_audio_free(audio);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODEL kept|shrink|off[+trim] RUNS [THREADS]\n", argv[0]);
        return 2;
    }
    kelvomar_set_log_callback(quiet, nullptr);
    const std::string setting = argv[2];
    const bool trim = setting.size() > 5 && setting.compare(setting.size() - 5, 5, "+trim") == 0;
    const std::string arena = trim ? setting.substr(0, setting.size() - 5) : setting;
    const int runs = std::atoi(argv[3]);
    VoiceLoadOptions options;
    options.espeak_data_path = KELVOMAR_ESPEAK_DATA_DEFAULT;
    options.intra_op_threads = argc > 4 ? std::atoi(argv[4]) : 2;
    options.cpu_mem_arena = arena != "off";
    options.arena_shrink = arena == "shrink";
    if (runs < 1 || (arena != "kept" && arena != "shrink" && arena != "off")) return 2;

    kelvomar_voice* voice = nullptr;
    VoiceLoadError error;
    if (voice_load(argv[1], options, &voice, &error) != KELVOMAR_OK) {
        std::fprintf(stderr, "load: %s\n", error.detail.c_str());
        return 1;
    }
    const long loaded = resident_kib();
    speak(voice, BENCH_SENTENCES[0]);
    const long spoken = resident_kib();

    std::vector<size_t> samples(static_cast<size_t>(runs));
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i)
        threads.emplace_back(
            [&, i] { samples[i] = speak(voice, BENCH_SENTENCES[i % BENCH_SENTENCE_COUNT]); });
    for (std::thread& t : threads) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (trim) malloc_trim(0);
    const long idle = resident_kib();

    size_t total = 0;
    for (size_t s : samples) total += s;
    const double audio = static_cast<double>(total) / kelvomar_voice_sample_rate(voice);
    std::printf(
        "setting=%s runs=%d loaded_kib=%ld spoken_kib=%ld peak_kib=%ld idle_kib=%ld wall=%.3f "
        "audio=%.2f\n",
        setting.c_str(), runs, loaded, spoken, peak_kib(), idle, wall, audio);
    voice_free(voice);
    return 0;
}
