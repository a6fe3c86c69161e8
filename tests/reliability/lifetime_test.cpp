// Memory across many cycles of load, synthesis and release, and across
// repeated failed loads: the heap the engine keeps per cycle must stay within
// what ONNX Runtime and espeak-ng keep on their own for the same calls.
//
// The heap in use is read with mallinfo2 (allocated bytes plus mmapped
// blocks) after a warm-up and after every cycle. The bare figures are measured
// the same way: ONNX Runtime in this process, espeak-ng in a child forked
// before the engine runs here (a process that runs the engine must not hold a
// handle of its own to espeak-ng, see phonemizer_terminate).
//
// Neither runtime keeps the same amount every cycle: espeak-ng alternates
// between two amounts, and ONNX Runtime now and then moves a growing table of
// its own to a larger block. So the figure compared is the typical cycle: the
// median of the growth over two consecutive cycles, halved. The plain mean
// over all cycles is printed beside it.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include "base/build_config.h"
#include "fake_espeak_log.h"
#include "kelvomar_tts.h"
#include "phonemes/phonemizer.h"
#include "test_support.h"
#include "voice/runtime.h"
#include "voice/tts_voice.h"
#include "voice_test_util.h"

namespace {

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
[[maybe_unused]] bool under_valgrind() {
    return RUNNING_ON_VALGRIND != 0;
}
#else
[[maybe_unused]] bool under_valgrind() {
    return false;
}
#endif

// Under AddressSanitizer or valgrind the allocator is theirs and mallinfo2
// says nothing about it; the cycles still run, fewer of them, and
// LeakSanitizer or memcheck checks what they leave at exit.
#ifdef KELVOMAR_LEAK_CHECK
const bool HEAP_MEASURABLE = false;
#else
const bool HEAP_MEASURABLE = !under_valgrind();
#endif
const int WARM_UP_CYCLES = HEAP_MEASURABLE ? 5 : 1;
constexpr int MAX_CYCLES = 40;
const int CYCLES = HEAP_MEASURABLE ? MAX_CYCLES : 8;

// Bytes per cycle allowed beyond the bare figures, for the allocator's own
// bookkeeping. The text is long enough that anything a cycle could forget is
// larger: its sample buffer (two bytes per sample, over 800 bytes here), the
// output value (four bytes per sample), a session (tens of KiB).
constexpr double SLACK_PER_CYCLE = 512.0;

const char* const TEXT =
    "The engine is loaded, speaks this text and is released again, many times over. "
    "Every cycle reads the voice configuration, starts espeak-ng, opens the model, "
    "runs it once and lets everything go.";

// The length of the bare runtime's input, about what TEXT gives the engine.
constexpr int BARE_RUN_IDS = 400;

// The library beside the data directory, where the engine finds it.
const std::string ESPEAK_LIBRARY =
    std::string(ESPEAK_DATA).substr(0, std::string(ESPEAK_DATA).rfind('/')) + "/libespeak-ng.so.1";

struct Growth {
    double typical = NAN;  // bytes per cycle: median over pairs of cycles, halved
    double mean = NAN;     // bytes per cycle over all measured cycles
    int failures = 0;      // cycles whose calls did not give the expected results
};

size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Runs cycle WARM_UP_CYCLES times, then CYCLES times reading the heap before
// the first and after every one. The readings go to a fixed array, so the
// measuring itself allocates nothing.
template <typename Cycle>
Growth measure(Cycle cycle) {
    Growth growth;
    for (int i = 0; i < WARM_UP_CYCLES; ++i) {
        if (!cycle()) ++growth.failures;
    }
    std::array<double, MAX_CYCLES + 1> heap{};
    heap[0] = static_cast<double>(heap_in_use());
    for (int i = 1; i <= CYCLES; ++i) {
        if (!cycle()) ++growth.failures;
        heap[i] = static_cast<double>(heap_in_use());
    }
    // CYCLES is even: the cycles are taken in pairs.
    const int pair_count = CYCLES / 2;
    std::array<double, MAX_CYCLES / 2> pairs{};
    for (int i = 0; i < pair_count; ++i) pairs[i] = heap[2 * i + 2] - heap[2 * i];
    std::sort(pairs.begin(), pairs.begin() + pair_count);
    const int middle = pair_count / 2;
    const double median = pair_count % 2 ? pairs[middle] : (pairs[middle - 1] + pairs[middle]) / 2;
    growth.typical = median / 2;
    growth.mean = (heap[CYCLES] - heap[0]) / CYCLES;
    return growth;
}

// espeak-ng's own calls of one engine cycle: load, initialise, select the
// voice, phonemize the text, terminate and unload.
bool bare_espeak_cycle() {
    using InitializeFn = int (*)(int, int, const char*, int);
    using SetVoiceFn = int (*)(const char*);
    using TextToPhonemesFn = const char* (*)(const void**, int, int);
    using TerminateFn = int (*)();
    void* library = dlopen(ESPEAK_LIBRARY.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto initialize = reinterpret_cast<InitializeFn>(dlsym(library, "espeak_Initialize"));
    auto set_voice = reinterpret_cast<SetVoiceFn>(dlsym(library, "espeak_SetVoiceByName"));
    auto text_to_phonemes =
        reinterpret_cast<TextToPhonemesFn>(dlsym(library, "espeak_TextToPhonemes"));
    auto terminate = reinterpret_cast<TerminateFn>(dlsym(library, "espeak_Terminate"));
    bool ok = initialize != nullptr && set_voice != nullptr && text_to_phonemes != nullptr &&
              terminate != nullptr;
    // Synchronous output, default buffer, and no exit() on unusable data; the
    // sound-server probe kept quiet as the engine keeps it.
    const bool blocked = phonemizer_sound_probe_block();
    ok = ok && initialize(2, 0, ESPEAK_DATA, 0x8000) > 0;
    phonemizer_sound_probe_unblock(blocked);
    if (ok) {
        ok = set_voice("en-us") == 0;
        const void* cursor = TEXT;
        for (int clause = 0;
             ok && clause < 100 && cursor != nullptr && *static_cast<const char*>(cursor) != '\0';
             ++clause) {
            text_to_phonemes(&cursor, 0, 2);  // UTF-8 text, IPA phonemes
        }
        terminate();
    }
    dlclose(library);
    return ok;
}

// The bare espeak-ng figures, from a child forked while this process has not
// loaded espeak-ng; failures is -1 when the child could not report.
Growth bare_espeak_growth() {
    Growth growth;
    growth.failures = -1;
    int result_pipe[2];
    if (pipe(result_pipe) != 0) return growth;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return growth;
    if (pid == 0) {
        close(result_pipe[0]);
        const Growth measured = measure(bare_espeak_cycle);
        const ssize_t written = write(result_pipe[1], &measured, sizeof measured);
        _exit(written == sizeof measured ? 0 : 1);
    }
    close(result_pipe[1]);
    Growth measured;
    const ssize_t got = read(result_pipe[0], &measured, sizeof measured);
    close(result_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return growth;
    return measured;
}

bool ort_ok(const OrtApi* api, OrtStatus* status) {
    if (status == nullptr) return true;
    api->ReleaseStatus(status);
    return false;
}

enum class BareOrt { FailedLoad, Load, LoadAndRun };

// One inference over tensors shaped as the engine's.
bool bare_ort_run(const OrtApi* api, OrtSession* session, OrtMemoryInfo* memory_info) {
    static int64_t ids[BARE_RUN_IDS];
    for (int i = 0; i < BARE_RUN_IDS; ++i) ids[i] = i % 40;
    int64_t ids_shape[2] = {1, BARE_RUN_IDS};
    int64_t length = BARE_RUN_IDS;
    int64_t one = 1;
    float scales[3] = {0.667f, 1.2f, 0.8f};
    int64_t three = 3;
    OrtValue* inputs[3] = {};
    OrtValue* output = nullptr;
    const char* input_names[3] = {"input", "input_lengths", "scales"};
    const char* output_names[1] = {"output"};
    const bool ok =
        ort_ok(api, api->CreateTensorWithDataAsOrtValue(memory_info, ids, sizeof ids, ids_shape, 2,
                                                        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                                        &inputs[0])) &&
        ort_ok(api, api->CreateTensorWithDataAsOrtValue(memory_info, &length, sizeof length, &one,
                                                        1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                                        &inputs[1])) &&
        ort_ok(api, api->CreateTensorWithDataAsOrtValue(memory_info, scales, sizeof scales, &three,
                                                        1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                        &inputs[2])) &&
        ort_ok(api, api->Run(session, nullptr, input_names, inputs, 3, output_names, 1, &output));
    if (output != nullptr) api->ReleaseValue(output);
    for (OrtValue* value : inputs) {
        if (value != nullptr) api->ReleaseValue(value);
    }
    return ok;
}

// ONNX Runtime's own calls of one engine cycle, with the same session options:
// a load that fails in CreateSession, a load, or a load with one run; then the
// releases in the engine's order.
bool bare_ort_cycle(const OrtApi* api, const char* model, BareOrt kind) {
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory_info = nullptr;
    runtime_telemetry_default_off();  // as the loader does
    bool ok = ort_ok(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bare", &env)) &&
              ort_ok(api, api->CreateSessionOptions(&options));
    if (ok) {
        ort_ok(api, api->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
        ort_ok(api, api->DisableCpuMemArena(options));
        ort_ok(api, api->DisableMemPattern(options));
        ort_ok(api, api->DisableProfiling(options));
        const bool opened = ort_ok(api, api->CreateSession(env, model, options, &session));
        if (kind == BareOrt::FailedLoad) {
            ok = !opened;
        } else {
            ok = opened && ort_ok(api, api->CreateCpuMemoryInfo(OrtArenaAllocator,
                                                                OrtMemTypeDefault, &memory_info));
        }
    }
    if (ok && kind == BareOrt::LoadAndRun) ok = bare_ort_run(api, session, memory_info);
    if (session != nullptr) api->ReleaseSession(session);
    if (options != nullptr) api->ReleaseSessionOptions(options);
    if (memory_info != nullptr) api->ReleaseMemoryInfo(memory_info);
    if (env != nullptr) api->ReleaseEnv(env);
    return ok;
}

Growth bare_ort_growth(const std::string& model, BareOrt kind) {
    const OrtApi* api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    const Growth growth = measure([&] { return bare_ort_cycle(api, model.c_str(), kind); });
    EXPECT_EQ(growth.failures, 0) << "bare ONNX Runtime cycles failed";
    return growth;
}

size_t count_of(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

void report_skipped_measurement() {
    std::printf(
        "lifetime: heap measurement skipped: mallinfo2 does not see the heap of "
        "AddressSanitizer or valgrind; %d cycles ran, and their leak check at exit covers them\n",
        WARM_UP_CYCLES + CYCLES);
}

void print_growth(const char* what, const Growth& growth) {
    std::printf("lifetime:   %-44s typical %8.1f  mean %8.1f bytes per cycle\n", what,
                growth.typical, growth.mean);
}

TEST(Lifetime, LoadSynthesiseCleanupKeepsNoMoreThanTheRuntimes) {
    const std::string model = fixture_model("echo");
    // First, before anything in this process touches espeak-ng.
    const Growth espeak = HEAP_MEASURABLE ? bare_espeak_growth() : Growth{};
    const Growth ort_load = HEAP_MEASURABLE ? bare_ort_growth(model, BareOrt::Load) : Growth{};
    const Growth ort = HEAP_MEASURABLE ? bare_ort_growth(model, BareOrt::LoadAndRun) : Growth{};

    TempDir dir;
    const std::string wav = dir.file("cycle.wav");
    Growth ours;
    std::string err;
    {
        FdCapture capture;
        ours = measure([&] {
            const bool ok = tts_load_model(model.c_str(), nullptr, ESPEAK_DATA) == 0 &&
                            tts_to_file(TEXT, wav.c_str(), 1.0f, -1) == 0;
            tts_cleanup();
            return ok;
        });
        err = capture.text();
    }
    EXPECT_EQ(ours.failures, 0) << err.substr(0, 2000);
    EXPECT_EQ(count_of(err, "Model loaded successfully.\n"),
              static_cast<size_t>(WARM_UP_CYCLES + CYCLES));
    EXPECT_EQ(tts_voice(), nullptr);
    WavFile file;
    ASSERT_TRUE(parse_wav(read_file(wav), &file));
    EXPECT_GT(file.samples.size(), 400u);  // the slack is below its sample buffer

    if (!HEAP_MEASURABLE) {
        report_skipped_measurement();
        return;
    }
    ASSERT_EQ(espeak.failures, 0) << "the bare espeak-ng cycles failed";
    std::printf("lifetime: load + synthesis (%zu samples) + cleanup, %d cycles:\n",
                file.samples.size(), CYCLES);
    print_growth("ours", ours);
    print_growth("bare ONNX Runtime, load + one run + release", ort);
    print_growth("bare ONNX Runtime, load + release", ort_load);
    print_growth("bare espeak-ng, load + init + phonemes + term", espeak);
    std::printf("lifetime:   allowed: typical runtime figures + %.0f\n", SLACK_PER_CYCLE);
    EXPECT_LE(ours.typical, ort.typical + espeak.typical + SLACK_PER_CYCLE);
}

// Loads that fail at each stage, each followed by tts_cleanup. A missing model
// gets as far as the runtime's session (the espeak-ng figure, which includes a
// synthesis's calls, bounds what espeak-ng keeps); a missing configuration and
// an espeak-ng without espeak_Terminate touch neither runtime, so they may keep
// nothing beyond the slack.
TEST(Lifetime, RepeatedFailedLoadsKeepNoMoreThanTheRuntimes) {
    const std::string model = fixture_model("echo");
    TempDir dir;
    const std::string missing_model = dir.file("missing.onnx");
    const Growth espeak = HEAP_MEASURABLE ? bare_espeak_growth() : Growth{};
    const Growth ort =
        HEAP_MEASURABLE ? bare_ort_growth(missing_model, BareOrt::FailedLoad) : Growth{};

    const std::string missing_config = dir.file("missing.onnx.json");
    const std::string config = model + ".json";
    const std::string fake_data = fake_espeak_data("noterminate");
    struct Row {
        const char* name;
        const char* model;
        const char* config;
        const char* espeak_data;
        std::string line;  // printed once by every failed load
        double allowed;    // bytes per cycle
    };
    const Row rows[] = {
        {"missing model", missing_model.c_str(), config.c_str(), ESPEAK_DATA,
         "Loading ONNX model: " + missing_model + "\nONNX Runtime error: ",
         ort.typical + espeak.typical + SLACK_PER_CYCLE},
        {"missing configuration", model.c_str(), missing_config.c_str(), ESPEAK_DATA,
         "Cannot open config: " + missing_config +
             "\nFailed to parse model config: " + missing_config + "\n",
         SLACK_PER_CYCLE},
        {"espeak-ng missing a function", model.c_str(), nullptr, fake_data.c_str(),
         "Failed to resolve espeak-ng functions\n", SLACK_PER_CYCLE},
    };
    if (HEAP_MEASURABLE) {
        ASSERT_EQ(espeak.failures, 0) << "the bare espeak-ng cycles failed";
        std::printf("lifetime: failed loads, each followed by tts_cleanup, %d cycles:\n", CYCLES);
        print_growth("bare ONNX Runtime, failed load + release", ort);
        print_growth("bare espeak-ng, load + init + phonemes + term", espeak);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Growth growth;
        std::string err;
        {
            FdCapture capture;
            growth = measure([&] {
                const bool failed = tts_load_model(row.model, row.config, row.espeak_data) == -1;
                tts_cleanup();
                return failed;
            });
            err = capture.text();
        }
        EXPECT_EQ(growth.failures, 0) << err.substr(0, 2000);
        EXPECT_EQ(count_of(err, row.line), static_cast<size_t>(WARM_UP_CYCLES + CYCLES))
            << err.substr(0, 2000);
        EXPECT_EQ(tts_voice(), nullptr);
        if (HEAP_MEASURABLE) {
            print_growth((std::string("ours, ") + row.name).c_str(), growth);
            std::printf("lifetime:   %-44s %8.1f\n", "allowed", row.allowed);
            EXPECT_LE(growth.typical, row.allowed);
        }
    }
    if (!HEAP_MEASURABLE) report_skipped_measurement();
}

}  // namespace
