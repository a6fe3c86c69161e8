// Synthesis of one text into one WAV file, step by step.
#include "voice/synthesis.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "base/c_number.h"
#include "log/log.h"
#include "voice/runtime.h"

namespace {

// Carries phoneme IDs through the model to 16-bit samples and a file, each step filling a buffer
// or an owning struct that the next one reads. The samples in a SynthesisWaveform point into the
// runtime's tensor, so the waveform must live until synthesis_normalise has converted them into a
// SynthesisPcm. Helpers around the model run only record a failure in a SynthesisError;
// synthesis_run turns it into one log line. Runtime objects are held by structs whose destructors
// release them, so the error paths can simply return.
constexpr int INPUT_COUNT_MAX = 4;
// Names pair by position with SynthesisInputs::values. "sid" stands last, so a count of 3 leaves
// it out.
constexpr const char* INPUT_NAMES[INPUT_COUNT_MAX] = {"input", "input_lengths", "scales", "sid"};
// The durations come second, so asking for one output fetches the audio alone.
constexpr const char* OUTPUT_NAMES[2] = {"output", VOICE_DURATIONS_OUTPUT};

// The input tensors of one run and the buffers under them, which must outlive
// them; released together when the run is over.
struct SynthesisInputs {
    const OrtApi* api;
    int64_t input_shape[2];
    int64_t length;
    float scales[3];
    int64_t speaker;
    // Null until created, so the destructor can tell which tensors exist.
    OrtValue* values[INPUT_COUNT_MAX] = {nullptr, nullptr, nullptr, nullptr};
    size_t count = 0;

    explicit SynthesisInputs(const OrtApi* a) : api(a) {}
    // A copy would release the same tensors twice, and they would still point into the original's
    // fields.
    SynthesisInputs(const SynthesisInputs&) = delete;
    SynthesisInputs& operator=(const SynthesisInputs&) = delete;
    ~SynthesisInputs() {
        // Goes over all slots rather than count, because make_inputs can fail before count is set
        // to match what was created.
        for (OrtValue* value : values) {
            if (value != nullptr) api->ReleaseValue(value);
        }
    }
};

// What reading the output's shape creates, released on every path.
struct SynthesisShape {
    const OrtApi* api;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    int64_t* dims = nullptr;

    explicit SynthesisShape(const OrtApi* a) : api(a) {}
    SynthesisShape(const SynthesisShape&) = delete;
    SynthesisShape& operator=(const SynthesisShape&) = delete;
    ~SynthesisShape() {
        std::free(dims);
        if (info != nullptr) api->ReleaseTensorTypeAndShapeInfo(info);
    }
};

// Records a failure of the runtime: its message, for the caller to report.
int run_failure(const OrtApi* api, OrtStatus* status, SynthesisError* error) {
    error->kind = SynthesisFailure::Runtime;
    // The message belongs to the status, so it is copied into the string before the status is
    // released.
    error->detail = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return -1;
}

// Records a failure of the output's contract or of an allocation.
int output_failure(SynthesisFailure kind, const char* fault, SynthesisError* error) {
    error->kind = kind;
    error->detail = fault;
    return -1;
}

// A tensor over the caller's buffer; the runtime neither copies nor frees it.
OrtStatus* create_tensor(const kelvomar_voice& model, void* data, size_t bytes,
                         const int64_t* shape, size_t rank, ONNXTensorElementDataType type,
                         OrtValue** out) {
    return model.api->CreateTensorWithDataAsOrtValue(model.memory_info, data, bytes, shape, rank,
                                                     type, out);
}

// Fills the buffers in the struct first, then wraps them one by one, skipping the rest once a
// creation fails, so status keeps the first failure. Tensors made before it are released by the
// struct's destructor. For 50 IDs the shapes are {1, 50}, {1} and {3}, plus {1} when a speaker is
// fed.
int make_inputs(const kelvomar_voice& model, const int64_t* ids, int id_count,
                const float scales[3], int64_t speaker, SynthesisInputs* in,
                SynthesisError* error) {
    static const int64_t one_shape[1] = {1};
    static const int64_t scales_shape[1] = {3};
    in->input_shape[0] = 1;
    in->input_shape[1] = id_count;
    in->length = id_count;
    in->scales[0] = scales[0];
    in->scales[1] = scales[1];
    in->scales[2] = scales[2];
    in->speaker = speaker;

    // The runtime does not write an input; the IDs stay the caller's.
    void* id_data = const_cast<int64_t*>(ids);
    OrtStatus* status = create_tensor(model, id_data, sizeof(int64_t) * id_count, in->input_shape,
                                      2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &in->values[0]);
    if (status == nullptr)
        status = create_tensor(model, &in->length, sizeof in->length, one_shape, 1,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &in->values[1]);
    if (status == nullptr)
        status = create_tensor(model, in->scales, sizeof in->scales, scales_shape, 1,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in->values[2]);
    in->count = 3;
    // Speaker 0 is a real choice and is fed; only a negative number leaves "sid" out.
    if (status == nullptr && speaker >= 0) {
        status = create_tensor(model, &in->speaker, sizeof in->speaker, one_shape, 1,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &in->values[3]);
        in->count = 4;
    }
    if (status != nullptr) return run_failure(model.api, status, error);
    return 0;
}

// The float samples of the output: its data, element type and shape.
int read_output(const OrtApi* api, SynthesisWaveform* out, SynthesisError* error) {
    void* data = nullptr;
    OrtStatus* status = api->GetTensorMutableData(out->output, &data);
    if (status != nullptr) return run_failure(api, status, error);
    SynthesisShape shape(api);
    status = api->GetTensorTypeAndShape(out->output, &shape.info);
    if (status != nullptr) return run_failure(api, status, error);

    ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    status = api->GetTensorElementType(shape.info, &element_type);
    if (status != nullptr) return run_failure(api, status, error);
    if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return output_failure(SynthesisFailure::Output, "Model output is not float32", error);

    size_t rank = 0;
    status = api->GetDimensionsCount(shape.info, &rank);
    if (status != nullptr) return run_failure(api, status, error);
    // A scalar has no last dimension, and the index rank - 1 below would wrap around.
    if (rank == 0)
        return output_failure(SynthesisFailure::Output, "Model output has no dimensions", error);
    shape.dims = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * rank));
    if (shape.dims == nullptr)
        return output_failure(SynthesisFailure::Memory, "Out of memory", error);
    status = api->GetDimensions(shape.info, shape.dims, rank);
    if (status != nullptr) return run_failure(api, status, error);

    // The last dimension is the sample count: {1, 1, 22050} gives 22050, while {0, 1, 22050} is
    // set to 0 by the loop below.
    int64_t sample_count = shape.dims[rank - 1];
    // A leading dimension of 0 leaves the tensor without data, whatever the
    // last dimension says; reading it would run past the runtime's buffer.
    for (size_t i = 0; i + 1 < rank; ++i) {
        if (shape.dims[i] <= 0) sample_count = 0;
    }
    if (sample_count < 0) sample_count = 0;
    // Borrowed from the tensor, so valid only while out->output is held.
    out->samples = static_cast<const float*>(data);
    out->count = sample_count;
    return 0;
}

// The frames per ID of the durations output, kept when they are one int64
// per ID and their sum divides the samples; the hop is the quotient. A
// model whose durations are off still speaks: only the timings go.
void read_durations(const OrtApi* api, int id_count, SynthesisWaveform* out) {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* s = api->GetTensorTypeAndShape(out->durations_value, &info)) {
        api->ReleaseStatus(s);
        return;
    }
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t elements = 0;
    OrtStatus* s = api->GetTensorElementType(info, &type);
    if (s == nullptr) s = api->GetTensorShapeElementCount(info, &elements);
    // Released before the status is looked at, so that success and failure both free it.
    api->ReleaseTensorTypeAndShapeInfo(info);
    if (s != nullptr) {
        api->ReleaseStatus(s);
        return;
    }
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 || elements != static_cast<size_t>(id_count))
        return;
    void* data = nullptr;
    if (OrtStatus* d = api->GetTensorMutableData(out->durations_value, &data)) {
        api->ReleaseStatus(d);
        return;
    }
    const auto* frames = static_cast<const int64_t*>(data);
    int64_t sum = 0;
    for (int i = 0; i < id_count; ++i) {
        // No single ID can last longer than the whole output. The bound also stops a wild value
        // from distorting the sum.
        if (frames[i] < 0 || frames[i] > out->count) return;
        sum += frames[i];
    }
    // Durations 2, 3 and 5 sum to 10: with 2560 samples the hop is 256, with 2561 the remainder of
    // 1 rejects them. The test for a sum of 0 comes first, as it would otherwise be a divisor.
    if (sum <= 0 || out->count % sum != 0) return;
    // Set together, after every check has passed, so a reader finds both the durations and the hop
    // or neither.
    out->durations = frames;
    out->hop = out->count / sum;
}

}  // namespace

// A waveform that was never filled has null values, so its null api is not used.
SynthesisWaveform::~SynthesisWaveform() {
    if (output != nullptr) api->ReleaseValue(output);
    if (durations_value != nullptr) api->ReleaseValue(durations_value);
}

SynthesisPcm::~SynthesisPcm() {
    std::free(samples);
}

// Release the block with std::free, as the SynthesisPcm destructor does.
void* synthesis_allocate(size_t bytes) {
    void* p = std::malloc(bytes);
    if (p == nullptr) log_line(KELVOMAR_LOG_ERROR, "Out of memory\n");
    return p;
}

// Only a runtime message gets a prefix; the other faults are stored as complete lines.
std::string synthesis_error_line(const SynthesisError& error) {
    if (error.kind == SynthesisFailure::Runtime) return "ONNX Runtime error: " + error.detail;
    return error.detail;
}

// The order decides which line appears: with both voice and text null, only the missing model is
// reported.
int synthesis_check(const kelvomar_voice* voice, const char* text, const char* wav_path) {
    if (voice == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "No model loaded\n");
        return -1;
    }
    if (text == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "No text given\n");
        return -1;
    }
    if (wav_path == nullptr) {
        log_line(KELVOMAR_LOG_ERROR, "No output path given\n");
        return -1;
    }
    return 0;
}

// The caller's array needs room for MAX_PHONEMES values, since that is the capacity passed on.
int synthesis_phonemes(const char* espeak_voice, const char* text, int32_t* phonemes) {
    const int count = phonemize(espeak_voice, text, phonemes, MAX_PHONEMES);
    // A count of 0 fails as well, so text that yields no phonemes never reaches the ID step.
    if (count <= 0) {
        log_line(KELVOMAR_LOG_ERROR, "Phonemization failed\n");
        return -1;
    }
    log_line(KELVOMAR_LOG_INFO, "Phonemes: %d codepoints\n", count);
    return count;
}

int synthesis_ids(const VoiceConfig& config, const int32_t* phonemes, int phoneme_count,
                  int64_t* ids) {
    const int count = phoneme_ids_encode(phonemes, phoneme_count, &config, ids, MAX_PHONEME_IDS);
    // As with phonemes, 0 is a failure: the model is not run on an empty sequence.
    if (count <= 0) {
        log_line(KELVOMAR_LOG_ERROR, "Phoneme ID conversion failed\n");
        return -1;
    }
    log_line(KELVOMAR_LOG_INFO, "Phoneme IDs: %d\n", count);
    return count;
}

// Builds the inputs, runs the session, then checks the audio before looking at the durations. The
// IDs must stay unchanged in memory until the run returns, because the input tensor lies directly
// over them.
int synthesis_run_model(const kelvomar_voice& model, const int64_t* ids, int id_count,
                        const float scales[3], int64_t speaker, SynthesisWaveform* out,
                        SynthesisError* error, bool with_durations) {
    const OrtApi* api = model.api;
    SynthesisInputs inputs(api);
    if (make_inputs(model, ids, id_count, scales, speaker, &inputs, error) != 0) return -1;

    log_line(KELVOMAR_LOG_INFO, "Running ONNX inference...\n");
    // Set before any output is stored, because the waveform's destructor releases its values
    // through this table.
    out->api = api;
    OrtStatus* status = nullptr;
    // Only what is asked for is fetched: a host without timings runs the
    // model as before.
    const bool durations = with_durations && model.model_has_durations;
    // The second slot stays null when durations are not requested, which is how the code below
    // knows to skip them.
    OrtValue* outputs[2] = {nullptr, nullptr};
    {
        // The inner block ends the hold right after the run, so held lines are logged before the
        // caller's own. After failed() the runtime's error lines are dropped, as the status
        // message carries the failure.
        RuntimeLinesHeld held;
        status = api->Run(model.session, model.run_options, INPUT_NAMES, inputs.values,
                          inputs.count, OUTPUT_NAMES, durations ? 2 : 1, outputs);
        if (status != nullptr) held.failed();
    }
    // Ownership passes to out before the status is checked, so anything the run produced is
    // released on the failure path too.
    out->output = outputs[0];
    out->durations_value = outputs[1];
    if (status != nullptr) return run_failure(api, status, error);
    if (read_output(api, out, error) != 0) return -1;
    // Needs out->count, which read_output has just set. A mismatch here does not fail the run.
    if (out->durations_value != nullptr) read_durations(api, id_count, out);
    return 0;
}

int synthesis_run(const kelvomar_voice& voice, const int64_t* ids, int id_count, float speed,
                  int speaker_id, SynthesisWaveform* out) {
    const VoiceConfig& config = voice.config;
    // A speed replaces the configured length scale as it is, not inverted:
    // kept for compatibility (docs/compatibility.md).
    const float length_scale = (speed > 0.0f && speed != 1.0f) ? speed : config.length_scale;
    // With a configured length scale of 1.1, a speed of 0.8 puts 0.8 in the middle, while 1, 0 or
    // a negative speed keeps 1.1.
    const float scales[3] = {config.noise_scale, length_scale, config.noise_w};
    SynthesisError error;
    // Durations are not requested here, so out->durations stays null and out->hop stays 0.
    if (synthesis_run_model(voice, ids, id_count, scales, speaker_id, out, &error) != 0) {
        log_line(KELVOMAR_LOG_ERROR, "%s\n", synthesis_error_line(error).c_str());
        return -1;
    }
    log_line(KELVOMAR_LOG_INFO, "Generated %lld audio samples\n",
             static_cast<long long>(out->count));
    return 0;
}

// Expects an empty *out: a buffer it already held would be overwritten without being freed.
int synthesis_normalise(const float* waveform, int64_t count, SynthesisPcm* out) {
    // One element at least, so that an empty output is not taken for a
    // failed allocation.
    const size_t slots = count > 0 ? static_cast<size_t>(count) : 1;
    out->samples = static_cast<int16_t*>(synthesis_allocate(sizeof(int16_t) * slots));
    if (out->samples == nullptr) return -1;
    // Keeps the true count, so an empty output has one allocated slot but still reports 0 samples.
    out->count = count;
    // The peak is found over the whole waveform before any sample is converted, so one scale
    // applies throughout and the audio cannot be normalised piece by piece.
    pcm16_from_float(waveform, count, pcm16_find_peak(waveform, count), out->samples);
    return 0;
}

int synthesis_write(const char* wav_path, const SynthesisPcm& pcm, int32_t sample_rate,
                    bool confined) {
    // Confinement only selects the writer; the samples and the rate are the same for both.
    const int written =
        confined ? wav_write_pcm16_confined(wav_path, pcm.samples, pcm.count, sample_rate)
                 : wav_write_pcm16(wav_path, pcm.samples, pcm.count, sample_rate);
    if (written != 0) return -1;
    // The length is for the log line alone: 33075 samples at a rate of 22050 are reported as 1.50
    // seconds.
    const float seconds = static_cast<float>(pcm.count) / static_cast<float>(sample_rate);
    log_line(KELVOMAR_LOG_INFO, "Wrote %s (%s seconds)\n", wav_path,
             c_number_fixed(static_cast<double>(seconds), 2).text);
    return 0;
}
