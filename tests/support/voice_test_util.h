// Helpers shared by the tests that load a voice: fixture paths, reading a WAV
// file back, splitting captured standard error into lines, leak checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include "base/build_config.h"
#include "config/voice_config.h"
#include "test_support.h"
#include "voice/runtime.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVOMAR_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELVOMAR_LEAK_CHECK 1
#endif
#ifdef KELVOMAR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Debian's espeak-ng data for the target's architecture; the library beside
// it is found from this path.
inline const char* const ESPEAK_DATA = KELVOMAR_ESPEAK_DATA_DEFAULT;

inline std::string fixture_model(const std::string& name) {
    return source_path("tests/fixtures/models/" + name + ".onnx");
}

inline std::string demo_model() {
    return source_path("voices/demo/demo.onnx");
}

// The two lines a load prints once it has read the configuration at
// config_path, formatted from what the reader makes of that file ("C"
// locale, as the tests run in it).
inline std::string config_lines_of(const std::string& config_path) {
    VoiceConfig c;
    EXPECT_EQ(voice_config_load(config_path.c_str(), &c), 0) << config_path;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Loaded config: voice=%s, sample_rate=%d, phonemes=%d\n"
                  "Inference: noise_scale=%.3f, length_scale=%.3f, noise_w=%.3f\n",
                  c.voice, c.sample_rate, c.phoneme_id_map_count, c.noise_scale, c.length_scale,
                  c.noise_w);
    return buf;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct WavFile {
    int32_t sample_rate = 0;
    std::vector<int16_t> samples;
};

inline uint32_t get_u32le(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

inline uint16_t get_u16le(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

// Parses a mono 16-bit PCM WAV file with the plain 44-byte header, checking
// every header field against the file's own length.
inline ::testing::AssertionResult parse_wav(const std::string& bytes, WavFile* out) {
    if (bytes.size() < 44)
        return ::testing::AssertionFailure() << "file has " << bytes.size() << " bytes";
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 ||
        bytes.compare(12, 4, "fmt ") != 0 || bytes.compare(36, 4, "data") != 0)
        return ::testing::AssertionFailure() << "chunk identifiers wrong";
    const uint32_t data_size = get_u32le(bytes, 40);
    if (get_u32le(bytes, 4) != bytes.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size";
    if (data_size != bytes.size() - 44) return ::testing::AssertionFailure() << "data size";
    if (get_u32le(bytes, 16) != 16 || get_u16le(bytes, 20) != 1 || get_u16le(bytes, 22) != 1 ||
        get_u16le(bytes, 32) != 2 || get_u16le(bytes, 34) != 16)
        return ::testing::AssertionFailure() << "format chunk is not mono 16-bit PCM";
    out->sample_rate = static_cast<int32_t>(get_u32le(bytes, 24));
    if (get_u32le(bytes, 28) != 2 * static_cast<uint32_t>(out->sample_rate))
        return ::testing::AssertionFailure() << "byte rate";
    out->samples.resize(data_size / 2);
    for (size_t i = 0; i < out->samples.size(); ++i)
        out->samples[i] = static_cast<int16_t>(get_u16le(bytes, 44 + 2 * i));
    return ::testing::AssertionSuccess();
}

// Leak checks inside a test, in the sanitizer build (no-ops otherwise).
// ONNX Runtime's first environment of a process leaves one small allocation of
// its own unreferenced: creating that environment here, unwatched, leaves the
// checks to what the library allocates. espeak-ng orphans allocations of its own
// when tts_cleanup unloads it, so a check belongs before any tts_cleanup.
inline void first_runtime_env_unwatched() {
#ifdef KELVOMAR_LEAK_CHECK
    __lsan::ScopedDisabler unwatched;
    const OrtApi* api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    OrtEnv* env = nullptr;
    runtime_telemetry_default_off();
    ASSERT_EQ(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "probe", &env), nullptr);
    api->ReleaseEnv(env);
#endif
}

// Every test program that loads a voice makes that first environment before
// its tests.
class FirstRuntimeEnv : public ::testing::Environment {
public:
    void SetUp() override { first_runtime_env_unwatched(); }
};
inline ::testing::Environment* const first_runtime_env =
    ::testing::AddGlobalTestEnvironment(new FirstRuntimeEnv);

inline void expect_no_leaks() {
#ifdef KELVOMAR_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
