// Fixtures of the Windows hosts of the DLL: Windows-style paths of the echo
// model and of the stand-in espeak-ng.dll's folder, and the WAV file the echo
// voice makes of "Hello world." with that stand-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

inline std::string full_path(const std::string& path) {
    char buffer[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

inline std::string echo_model() {
    return full_path(source_path("tests/fixtures/models/echo.onnx"));
}

// A Windows-style data path (drive, backslashes) whose folder holds the fake
// espeak-ng.dll; the data directory itself need not exist for the fake.
inline std::string fake_espeak_data() {
    return full_path(KELVOMAR_FAKE_ESPEAK_DIR "/espeak-ng-data");
}

inline std::string fake_espeak_dll() {
    return full_path(KELVOMAR_FAKE_ESPEAK_DIR "/espeak-ng.dll");
}

inline std::string bytes_of(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

inline void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The samples the engine must make of "Hello world." with the echo voice at
// speed 1.0 and no speaker, worked out by hand rather than by running anything:
// the fake gives "həlˈoʊ wˈɜːld", whose codepoints map through echo.onnx.json
// to h 36, ə 87, l 40, ˈ 162, o 43, ʊ 102, space 3, w 51, ɜ 90, ː 164, d 32;
// framed with ^ 1, the pad _ 0 after the start and after every phoneme, and
// $ 2. The echo model answers [32767, n, IDs..., scales x 1000], so the
// normalisation gain is exactly 1 and the samples are those values. The
// native interface keeps the sentence's full stop (. 4, then a pad) before $.
inline std::vector<int16_t> expected_hello_world_samples(bool full_stop = false) {
    std::vector<int16_t> ids = {1, 0,  36, 0,   87, 0,  40, 0,   162, 0,  43, 0,  102, 0, 3,
                                0, 51, 0,  162, 0,  90, 0,  164, 0,   40, 0,  32, 0,   2};
    if (full_stop) ids.insert(ids.end() - 1, {4, 0});
    std::vector<int16_t> samples = {32767, static_cast<int16_t>(ids.size())};
    samples.insert(samples.end(), ids.begin(), ids.end());
    // noise_scale 0.667, length_scale 1.2 (the configured one: speed 1.0
    // leaves it), noise_w 0.8.
    samples.insert(samples.end(), {667, 1200, 800});
    return samples;
}

// Those samples as the WAV file the engine writes of them.
inline std::string expected_hello_world_wav(bool full_stop = false) {
    const std::vector<int16_t> samples = expected_hello_world_samples(full_stop);
    const uint32_t data_size = static_cast<uint32_t>(2 * samples.size());
    std::string wav = "RIFF";
    put_u32(wav, 36 + data_size);
    wav += "WAVEfmt ";
    wav += bytes_of({16, 0, 0, 0, 1, 0, 1, 0});  // format chunk size 16, PCM, mono
    put_u32(wav, 22050);
    put_u32(wav, 44100);
    wav += bytes_of({2, 0, 16, 0});  // block align 2, 16 bits
    wav += "data";
    put_u32(wav, data_size);
    for (int16_t s : samples) {
        wav.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
        wav.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
    }
    return wav;
}
