// What asking for word and phoneme timings costs: kelvomar_synthesize_stream
// on two sentences (one with numbers, whose words are tied to their tokens
// by phonemizing the tokens alone), with timings off, words, and words and
// phonemes, the three interleaved in a shuffled order each repetition so that
// a change in the machine's load falls on all alike. Prints each case's
// median wall and process CPU time and the medians of their per-repetition
// ratios to the run without timings, and checks that the samples do not
// change. One intra-op thread by default: the process's CPU time is then
// the synthesis's whole work, which the load of a shared machine moves far
// less than the wall time.
//
//   kelvomar_timings_bench MODEL [REPETITIONS [THREADS]]   (default 21, 1)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "kelvomar.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void quiet(int, const char*, void*) {}

// What a host does with a chunk: looks at its events and keeps the samples'
// hash, so that runs with and without timings can be compared.
struct Seen {
    uint64_t hash = 1469598103934665603ull;
    size_t events = 0;
};

int on_chunk(const kelvomar_chunk* c, void* user) {
    auto* s = static_cast<Seen*>(user);
    for (size_t i = 0; i < c->sample_count; ++i)
        s->hash = (s->hash ^ static_cast<uint16_t>(c->samples[i])) * 1099511628211ull;
    s->events += c->event_count;
    return 0;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Took {
    double wall, cpu;
};

Took run_seconds(kelvomar_voice* voice, const std::string& text, int timings, Seen* seen) {
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.timings = timings;
    // The benchmark voice draws its noise anew each run: without it, runs
    // with and without timings must give the same samples (the model's work
    // is the same either way).
    p.noise_scale = 0.0f;
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    if (kelvomar_synthesize_stream(voice, text.c_str(), &p, on_chunk, seen) != KELVOMAR_OK) {
        std::fprintf(stderr, "synthesis: %s\n", kelvomar_last_error());
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - c0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [REPETITIONS [THREADS]]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    kelvomar_set_log_callback(quiet, nullptr);
    kelvomar_voice_params vp;
    kelvomar_voice_params_default(&vp);
    vp.espeak_data_path = BENCH_ESPEAK_DATA;
    vp.intra_op_threads = threads;
    kelvomar_voice* voice = nullptr;
    if (kelvomar_voice_load(argv[1], &vp, &voice) != KELVOMAR_OK) {
        std::fprintf(stderr, "load: %s\n", kelvomar_last_error());
        return 1;
    }
    if (!kelvomar_voice_has_timings(voice)) {
        std::fprintf(stderr, "%s has no durations output: nothing to measure\n", argv[1]);
        return 1;
    }
    const int modes[] = {0, KELVOMAR_TIMINGS_WORDS,
                         KELVOMAR_TIMINGS_WORDS | KELVOMAR_TIMINGS_PHONEMES};
    const char* const mode_names[] = {"off", "words", "words+phonemes"};
    std::mt19937 shuffle(12345);

    const std::string texts[] = {
        bench_text(0),
        "Numbers such as 1984 or 3.14 are spelled out, and punctuation shapes the pauses."};

    std::printf("%d repetitions, %d intra-op threads\n\n", reps, threads);
    std::printf(
        "| sentence | timings | median wall ms | wall ratio | median CPU ms | CPU ratio |"
        " events |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const std::string& text : texts) {
        for (int m = 0; m < 3; ++m) {  // warm-up
            Seen seen;
            run_seconds(voice, text, modes[m], &seen);
        }
        std::vector<double> wall[3], cpu[3], wall_ratio[3], cpu_ratio[3];
        Seen last[3];
        int order[] = {0, 1, 2};
        for (int r = 0; r < reps; ++r) {
            std::shuffle(std::begin(order), std::end(order), shuffle);
            Took t[3];
            for (const int m : order) {
                last[m] = Seen();
                t[m] = run_seconds(voice, text, modes[m], &last[m]);
            }
            for (int m = 0; m < 3; ++m) {
                wall[m].push_back(t[m].wall);
                cpu[m].push_back(t[m].cpu);
                wall_ratio[m].push_back(t[m].wall / t[0].wall);
                cpu_ratio[m].push_back(t[m].cpu / t[0].cpu);
            }
        }
        for (int m = 0; m < 3; ++m) {
            if (last[m].hash != last[0].hash) {
                std::fprintf(stderr, "timings %s changed the samples\n", mode_names[m]);
                return 1;
            }
            std::printf("| %.24s... | %s | %.2f | %.4f | %.2f | %.4f | %zu |\n", text.c_str(),
                        mode_names[m], 1000.0 * median(wall[m]), median(wall_ratio[m]),
                        1000.0 * median(cpu[m]), median(cpu_ratio[m]), last[m].events);
        }
    }
    kelvomar_voice_free(voice);
    return 0;
}
