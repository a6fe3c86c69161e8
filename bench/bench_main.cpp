// Benchmarks of the engine's own work beside the bare dependency calls it
// wraps, so that ratios taken in one run show what our code costs. Every case
// reports wall time (UseRealTime): ONNX Runtime runs the model on its own
// worker threads, so the calling thread's CPU time is only its share of the
// work, and that share changes with how busy the machine is.
//
// espeak-ng cannot be terminated and initialised again in one loaded copy, and
// a second handle keeps it from unloading, so the load/cleanup cases run in a
// process of their own: see bench/run.sh.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "bench/bare_model.h"
#include "bench/bench_texts.h"
#include "config/voice_config.h"
#include "kelvomar_tts.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "voice/runtime.h"
#include "voice/tts_voice.h"

namespace {

const std::string kSource = KELVOMAR_SOURCE_DIR;
// The tone voice, the demo voice when the figures in README.md were taken.
const std::string kModel = kSource + "/tests/fixtures/models/tones.onnx";
const std::string kConfig = kModel + ".json";
const char* const kEspeakData = BENCH_ESPEAK_DATA;

const std::string& text_for(int which) {
    return bench_text(which);
}

const char* const* const kTextNames = BENCH_TEXT_NAMES;

// The phonemizer and a voice configuration, set up once for the whole run.
struct Phonemes {
    VoiceConfig config{};
    bool ready = false;
};

Phonemes& phonemes() {
    static Phonemes p;
    if (!p.ready) {
        std::string detail;
        if (voice_config_load(kConfig.c_str(), &p.config) != 0 ||
            phonemizer_acquire(kEspeakData, PhonemizerJoin::AnyDataPath, &detail) != 0) {
            std::fprintf(stderr, "bench: cannot set up the phonemizer\n");
            std::exit(1);
        }
        p.ready = true;
    }
    return p;
}

// espeak-ng's own functions, resolved from the copy the phonemizer loaded.
struct BareEspeak {
    int (*set_voice)(const char*);
    const char* (*to_phonemes)(const void**, int, int);
};

BareEspeak bare_espeak() {
    phonemes();
    void* lib = dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) {
        std::fprintf(stderr, "bench: espeak-ng is not loaded\n");
        std::exit(1);
    }
    BareEspeak e;
    e.set_voice = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "espeak_SetVoiceByName"));
    e.to_phonemes = reinterpret_cast<const char* (*)(const void**, int, int)>(
        dlsym(lib, "espeak_TextToPhonemes"));
    return e;
}

// A configuration like the demo voice's, with a map of `entries` entries of
// one to three IDs each, keyed by consecutive codepoints from U+0100 on.
std::string config_with_entries(int entries) {
    std::string path = "/tmp/kelvomar-bench-config-" + std::to_string(getpid()) + "-" +
                       std::to_string(entries) + ".json";
    std::string text =
        "{\n  \"audio\": {\"sample_rate\": 22050},\n  \"espeak\": {\"voice\": \"en-us\"},\n"
        "  \"inference\": {\"noise_scale\": 0.667, \"length_scale\": 1.0, \"noise_w\": 0.8},\n"
        "  \"phoneme_id_map\": {\n";
    for (int i = 0; i < entries; ++i) {
        const unsigned cp = 0x100u + static_cast<unsigned>(i);
        char key[3] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)),
                       '\0'};
        text += "    \"";
        text += key;
        text += "\": [" + std::to_string(i);
        for (int k = 1; k <= i % 3; ++k) text += ", " + std::to_string(i + k);
        text += i + 1 < entries ? "],\n" : "]\n";
    }
    text += "  }\n}\n";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
    return path;
}

// Arg 0 is the demo voice's own configuration; others are generated maps of
// that many entries, for the scaling.
void BM_ConfigLoad(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = entries == 0 ? kConfig : config_with_entries(entries);
    static VoiceConfig config;
    for (auto _ : state) {
        benchmark::DoNotOptimize(voice_config_load(path.c_str(), &config));
    }
    if (entries != 0) unlink(path.c_str());
    if (entries != 0 && config.phoneme_id_map_count != entries) {
        state.SkipWithError("the map was not read whole");
    }
    state.SetLabel(entries == 0 ? "demo" : "generated");
    state.counters["entries"] = config.phoneme_id_map_count;
    state.SetItemsProcessed(state.iterations() * config.phoneme_id_map_count);
}
BENCHMARK(BM_ConfigLoad)->Arg(0)->Arg(64)->Arg(256)->Arg(512)->UseRealTime();

void BM_Phonemize(benchmark::State& state) {
    Phonemes& p = phonemes();
    const std::string& text = text_for(static_cast<int>(state.range(0)));
    static int32_t out[MAX_PHONEMES];
    int count = 0;
    for (auto _ : state) {
        count = phonemize(p.config.voice, text.c_str(), out, MAX_PHONEMES);
        benchmark::DoNotOptimize(count);
    }
    state.SetLabel(kTextNames[state.range(0)]);
    state.counters["codepoints"] = count;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Phonemize)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same clause loop on the same text, without decoding, filtering or copying.
void BM_EspeakBare(benchmark::State& state) {
    Phonemes& p = phonemes();
    BareEspeak e = bare_espeak();
    const std::string& text = text_for(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    // Selected once: phonemize too selects only when the voice changes.
    e.set_voice(p.config.voice);
    for (auto _ : state) {
        const void* pos = text.c_str();
        while (pos && *static_cast<const char*>(pos)) {
            const char* ph = e.to_phonemes(&pos, 0, 2);
            if (ph) bytes += std::strlen(ph);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(kTextNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EspeakBare)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    Phonemes& p = phonemes();
    static int32_t cps[MAX_PHONEMES];
    static int64_t ids[MAX_PHONEME_IDS];
    int count = phonemize(p.config.voice, text_for(static_cast<int>(state.range(0))).c_str(), cps,
                          MAX_PHONEMES);
    int n = 0;
    for (auto _ : state) {
        n = phoneme_ids_encode(cps, count, &p.config, ids, MAX_PHONEME_IDS);
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(kTextNames[state.range(0)]);
    state.counters["codepoints"] = count;
    state.counters["ids"] = n;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Encode)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::vector<float> waveform(int64_t samples) {
    std::vector<float> w(static_cast<size_t>(samples));
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    for (float& x : w) x = d(rng);
    return w;
}

void BM_Normalize(benchmark::State& state) {
    const int64_t samples = state.range(0) * 22050;
    std::vector<float> w = waveform(samples);
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (auto _ : state) {
        float peak = pcm16_find_peak(w.data(), samples);
        pcm16_from_float(w.data(), samples, peak, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(state.range(0)) + " s");
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_Normalize)->Arg(1)->Arg(10)->Arg(60)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The directories the files go to: arg 0 a disk file system (/tmp), arg 1
// memory (/dev/shm), where replacing a file costs no writeback.
const char* const kOutDirs[] = {"/tmp", "/dev/shm"};
const char* const kOutDirNames[] = {"disk", "memory"};

std::string out_path(int dir, const char* what) {
    return std::string(kOutDirs[dir]) + "/kelvomar-bench-" + what + "-" + std::to_string(getpid()) +
           ".wav";
}

void BM_WavWrite(benchmark::State& state) {
    const int64_t samples = state.range(0) * 22050;
    const int dir = static_cast<int>(state.range(1));
    std::vector<int16_t> pcm(static_cast<size_t>(samples), 1234);
    std::string path = out_path(dir, "wav");
    for (auto _ : state) {
        benchmark::DoNotOptimize(wav_write_pcm16(path.c_str(), pcm.data(), samples, 22050));
    }
    unlink(path.c_str());
    state.SetLabel(std::to_string(state.range(0)) + " s, " + kOutDirNames[dir]);
    state.SetBytesProcessed(state.iterations() * (44 + 2 * samples));
}
BENCHMARK(BM_WavWrite)
    ->ArgsProduct({{1, 10, 60}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// What the file system alone costs for the same file: fopen("wb") over the
// existing file, the header and the samples in two writes, fclose.
void BM_WavWriteBare(benchmark::State& state) {
    const int64_t samples = state.range(0) * 22050;
    const int dir = static_cast<int>(state.range(1));
    std::vector<int16_t> pcm(static_cast<size_t>(samples), 1234);
    unsigned char header[44] = {};
    std::string path = out_path(dir, "bare");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            state.SkipWithError("fopen failed");
            break;
        }
        std::fwrite(header, sizeof header, 1, f);
        std::fwrite(pcm.data(), 2, pcm.size(), f);
        std::fclose(f);
    }
    unlink(path.c_str());
    state.SetLabel(std::to_string(state.range(0)) + " s, " + kOutDirNames[dir]);
    state.SetBytesProcessed(state.iterations() * (44 + 2 * samples));
}
BENCHMARK(BM_WavWriteBare)
    ->ArgsProduct({{1, 10, 60}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// --- End to end, beside the bare model run on the same IDs -----------------

struct LoadedVoice {
    bool ready = false;
};

void ensure_voice() {
    static LoadedVoice v;
    if (!v.ready) {
        if (tts_load_model(kModel.c_str(), nullptr, kEspeakData) != 0) {
            std::fprintf(stderr, "bench: cannot load the demo voice\n");
            std::exit(1);
        }
        v.ready = true;
    }
}

// Silences the library's progress lines while a loop runs.
struct QuietStderr {
    int saved;
    QuietStderr() {
        std::fflush(stderr);
        saved = dup(2);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        close(null_fd);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

void BM_TtsToFile(benchmark::State& state) {
    ensure_voice();
    const std::string& text = text_for(static_cast<int>(state.range(0)));
    const int dir = static_cast<int>(state.range(1));
    std::string path = out_path(dir, "tts");
    QuietStderr quiet;
    for (auto _ : state) {
        if (tts_to_file(text.c_str(), path.c_str(), 1.0f, -1) != 0) {
            state.SkipWithError("tts_to_file failed");
            break;
        }
    }
    // The samples, from the file's size: 44 header bytes, 2 bytes a sample.
    FILE* f = std::fopen(path.c_str(), "rb");
    long size = 0;
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (f != nullptr) std::fclose(f);
    unlink(path.c_str());
    const int64_t samples = size > 44 ? (size - 44) / 2 : 0;
    state.SetLabel(std::string(kTextNames[state.range(0)]) + ", " + kOutDirNames[dir]);
    state.counters["audio_s"] = static_cast<double>(samples) / tts_voice()->config.sample_rate;
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_TtsToFile)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The loaded session run alone on the IDs tts_to_file would give it.
void BM_ModelBare(benchmark::State& state) {
    ensure_voice();
    const OrtApi* api = tts_voice()->api;
    static BareModelRun run;
    bare_model_prepare(&run, text_for(static_cast<int>(state.range(0))));
    int64_t samples = 0;
    for (auto _ : state) {
        OrtValue* output = bare_model_run(&run);
        OrtTensorTypeAndShapeInfo* info = nullptr;
        bench_ort_check(api->GetTensorTypeAndShape(output, &info));
        size_t elements = 0;
        bench_ort_check(api->GetTensorShapeElementCount(info, &elements));
        samples = static_cast<int64_t>(elements);
        api->ReleaseTensorTypeAndShapeInfo(info);
        api->ReleaseValue(output);
    }
    bare_model_release(&run);
    state.SetLabel(kTextNames[state.range(0)]);
    state.counters["ids"] = static_cast<double>(run.n);
    state.counters["audio_s"] = static_cast<double>(samples) / tts_voice()->config.sample_rate;
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_ModelBare)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- Loading, beside bare session creation plus espeak-ng initialisation ---

void BM_LoadCleanup(benchmark::State& state) {
    QuietStderr quiet;
    for (auto _ : state) {
        if (tts_load_model(kModel.c_str(), nullptr, kEspeakData) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        tts_cleanup();
    }
}
BENCHMARK(BM_LoadCleanup)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadBare(benchmark::State& state) {
    for (auto _ : state) bench_bare_load_cycle(kModel.c_str());
}
BENCHMARK(BM_LoadBare)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- One request round trip on 127.0.0.1 ---------------------------------

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool round_trip(int port, const char* request, char* answer, size_t size) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return false;
    }
    send(s, request, std::strlen(request), MSG_NOSIGNAL);
    size_t got = 0;
    ssize_t r;
    while (got < size - 1 && (r = recv(s, answer + got, size - 1 - got, 0)) > 0) got += r;
    answer[got] = '\0';
    close(s);
    return got > 0;
}

void http_case(benchmark::State& state, const char* request) {
    int port = free_port();
    std::thread server;
    {
        QuietStderr quiet;
        server = std::thread([port] { tts_start_server(port); });
        // Wait (bounded) until the service answers.
        char buf[512];
        for (int i = 0; i < 200 && !round_trip(port, "GET /ping HTTP/1.1\r\n\r\n", buf, sizeof buf);
             i++)
            usleep(10000);
    }
    char answer[1024];
    for (auto _ : state) {
        if (!round_trip(port, request, answer, sizeof answer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    QuietStderr quiet;
    round_trip(port, "GET /shutdown HTTP/1.1\r\n\r\n", answer, sizeof answer);
    server.join();
}

void BM_HttpPing(benchmark::State& state) {
    http_case(state, "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}
BENCHMARK(BM_HttpPing)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HttpVersion(benchmark::State& state) {
    http_case(state, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}
BENCHMARK(BM_HttpVersion)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
