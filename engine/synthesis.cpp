// Synthesis of one text into one WAV file with the loaded voice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "base/c_number.h"
#include "engine/engine_state.h"
#include "engine/synthesis.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"

namespace {

constexpr int INPUT_COUNT_MAX = 4;
constexpr const char* INPUT_NAMES[INPUT_COUNT_MAX] = {"input", "input_lengths", "scales", "sid"};
constexpr const char* OUTPUT_NAMES[1] = {"output"};

// Everything one call creates, released in one place on every path.
struct SynthesisResources {
    int16_t* samples = nullptr;
    int64_t* dims = nullptr;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    OrtValue* output = nullptr;
    OrtValue* inputs[INPUT_COUNT_MAX] = {nullptr, nullptr, nullptr, nullptr};

    ~SynthesisResources() {
        const OrtApi* api = g_engine.api;
        std::free(samples);
        std::free(dims);
        if (info != nullptr) api->ReleaseTensorTypeAndShapeInfo(info);
        if (output != nullptr) api->ReleaseValue(output);
        for (OrtValue* value : inputs) {
            if (value != nullptr) api->ReleaseValue(value);
        }
    }
};

// A tensor over the caller's buffer; the runtime neither copies nor frees it.
OrtStatus* create_tensor(void* data, size_t bytes, const int64_t* shape, size_t rank,
                         ONNXTensorElementDataType type, OrtValue** out) {
    return g_engine.api->CreateTensorWithDataAsOrtValue(g_engine.memory_info, data, bytes, shape,
                                                        rank, type, out);
}

}  // namespace

int synthesis_to_file(const char* text, const char* wav_path, float speed, int speaker_id) {
    if (!g_engine.loaded) {
        std::fprintf(stderr, "No model loaded\n");
        return -1;
    }
    if (text == nullptr) {
        std::fprintf(stderr, "No text given\n");
        return -1;
    }
    if (wav_path == nullptr) {
        std::fprintf(stderr, "No output path given\n");
        return -1;
    }
    const VoiceConfig& config = g_engine.config;
    const OrtApi* api = g_engine.api;

    int32_t phonemes[MAX_PHONEMES];
    int phoneme_count = phonemize(config.voice, text, phonemes, MAX_PHONEMES);
    if (phoneme_count <= 0) {
        std::fprintf(stderr, "Phonemization failed\n");
        return -1;
    }
    std::fprintf(stderr, "Phonemes: %d codepoints\n", phoneme_count);

    int64_t ids[MAX_PHONEME_IDS];
    int id_count = phoneme_ids_encode(phonemes, phoneme_count, &config, ids, MAX_PHONEME_IDS);
    if (id_count <= 0) {
        std::fprintf(stderr, "Phoneme ID conversion failed\n");
        return -1;
    }
    std::fprintf(stderr, "Phoneme IDs: %d\n", id_count);

    // Declared before the resources so that they outlive the tensors over them.
    int64_t input_shape[2] = {1, id_count};
    int64_t length = id_count;
    const int64_t length_shape[1] = {1};
    // A speed replaces the configured length scale as it is, not inverted:
    // kept for compatibility (docs/compatibility.md).
    float length_scale = (speed > 0.0f && speed != 1.0f) ? speed : config.length_scale;
    float scales[3] = {config.noise_scale, length_scale, config.noise_w};
    const int64_t scales_shape[1] = {3};
    int64_t speaker = speaker_id;
    const int64_t speaker_shape[1] = {1};

    SynthesisResources res;
    OrtStatus* status = create_tensor(ids, sizeof(int64_t) * id_count, input_shape, 2,
                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &res.inputs[0]);
    if (status != nullptr) return engine_report_status(status);
    status = create_tensor(&length, sizeof length, length_shape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &res.inputs[1]);
    if (status != nullptr) return engine_report_status(status);
    status = create_tensor(scales, sizeof scales, scales_shape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &res.inputs[2]);
    if (status != nullptr) return engine_report_status(status);
    size_t input_count = 3;
    if (speaker_id >= 0) {
        status = create_tensor(&speaker, sizeof speaker, speaker_shape, 1,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &res.inputs[3]);
        if (status != nullptr) return engine_report_status(status);
        input_count = 4;
    }

    std::fprintf(stderr, "Running ONNX inference...\n");
    status = api->Run(g_engine.session, nullptr, INPUT_NAMES, res.inputs, input_count, OUTPUT_NAMES,
                      1, &res.output);
    if (status != nullptr) return engine_report_status(status);

    void* data = nullptr;
    status = api->GetTensorMutableData(res.output, &data);
    if (status != nullptr) return engine_report_status(status);
    status = api->GetTensorTypeAndShape(res.output, &res.info);
    if (status != nullptr) return engine_report_status(status);

    ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    status = api->GetTensorElementType(res.info, &element_type);
    if (status != nullptr) return engine_report_status(status);
    if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        std::fprintf(stderr, "Model output is not float32\n");
        return -1;
    }

    size_t rank = 0;
    status = api->GetDimensionsCount(res.info, &rank);
    if (status != nullptr) return engine_report_status(status);
    if (rank == 0) {
        std::fprintf(stderr, "Model output has no dimensions\n");
        return -1;
    }
    res.dims = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * rank));
    if (res.dims == nullptr) return -1;
    status = api->GetDimensions(res.info, res.dims, rank);
    if (status != nullptr) return engine_report_status(status);

    int64_t sample_count = res.dims[rank - 1];
    // A leading dimension of 0 leaves the tensor without data, whatever the
    // last dimension says; reading it would run past the runtime's buffer.
    for (size_t i = 0; i + 1 < rank; ++i) {
        if (res.dims[i] <= 0) sample_count = 0;
    }
    if (sample_count < 0) sample_count = 0;
    std::fprintf(stderr, "Generated %lld audio samples\n", static_cast<long long>(sample_count));

    const float* waveform = static_cast<const float*>(data);
    float peak = pcm16_find_peak(waveform, sample_count);
    // One element at least, so that an empty output is not taken for a
    // failed allocation.
    size_t sample_slots = sample_count > 0 ? static_cast<size_t>(sample_count) : 1;
    res.samples = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * sample_slots));
    if (res.samples == nullptr) return -1;
    pcm16_from_float(waveform, sample_count, peak, res.samples);

    if (wav_write_pcm16(wav_path, res.samples, sample_count, config.sample_rate) != 0) return -1;
    float seconds = static_cast<float>(sample_count) / static_cast<float>(config.sample_rate);
    std::fprintf(stderr, "Wrote %s (%s seconds)\n", wav_path,
                 c_number_fixed(static_cast<double>(seconds), 2).text);
    return 0;
}
