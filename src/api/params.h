// The versioned parameter structs of the native interface: a caller's struct
// says its size, which must be the struct's size in a released version or
// this library's own; the fields a smaller one does not hold keep their
// defaults.
#pragma once

#include <cstddef>
#include <cstring>

#include "kelvomar.h"

// The structs as each release declared them, field for field: their sizes
// are the struct_size values hosts built against that release pass, on
// every platform. A release that appends fields adds its layout here and its
// size to the struct's list below.
struct VoiceParams_1_0_0 {
    size_t struct_size;
    const char* config_path;
    const char* espeak_data_path;
    int intra_op_threads;
    int cpu_mem_arena;
    int mem_pattern;
};

struct SynthParams_1_0_0 {
    size_t struct_size;
    int speaker;
    const char* speaker_name;
    float rate;
    float noise_scale;
    float noise_w;
    float sentence_silence;
    float volume;
};

template <typename Params>
struct ParamsReleased;

template <>
struct ParamsReleased<kelvomar_voice_params> {
    static constexpr size_t sizes[] = {sizeof(VoiceParams_1_0_0)};
};

template <>
struct ParamsReleased<kelvomar_synth_params> {
    static constexpr size_t sizes[] = {sizeof(SynthParams_1_0_0)};
};

// The service's struct as first declared, through `user`: the tools and the
// binding built against it pass that size.
template <>
struct ParamsReleased<kelvomar_server_params> {
    static constexpr size_t sizes[] = {offsetof(kelvomar_server_params, user) + sizeof(void*)};
};

// Whether size is one a host may pass for Params.
template <typename Params>
bool params_size_known(size_t size) {
    if (size == sizeof(Params)) return true;
    for (size_t released : ParamsReleased<Params>::sizes) {
        if (size == released) return true;
    }
    return false;
}

// The size a host of the first release passes, and the most the 1.0
// default function may write.
constexpr size_t SYNTH_PARAMS_SIZE_1_0 = sizeof(SynthParams_1_0_0);

// Copies the first given->struct_size bytes of *given over the defaults in
// *out. False when that size is not one params_size_known accepts: a size
// between two layouts would cut a field, and a pointer made of some of its
// bytes would be followed.
template <typename Params>
bool params_merge(const Params* given, Params* out) {
    if (given == nullptr) return true;
    if (!params_size_known<Params>(given->struct_size)) return false;
    std::memcpy(out, given, given->struct_size);
    return true;
}
