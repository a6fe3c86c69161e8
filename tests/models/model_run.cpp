// Runs one model in ONNX Runtime with the engine's input contract (see
// model_run.h).
#include "model_run.h"

#include "base/build_config.h"
#include "voice/runtime.h"

namespace {

// A leading '/' marks an absolute path, used as it is; anything else goes under
// KELVOMAR_SOURCE_DIR, so "a/b.onnx" becomes KELVOMAR_SOURCE_DIR + "/a/b.onnx".
std::string model_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return std::string(KELVOMAR_SOURCE_DIR) + "/" + path;
}

// Fetched once and kept. GetApi gives null when the runtime does not offer the requested API
// version, so run_model tests for null before it calls through the table.
const OrtApi* ort() {
    static const OrtApi* api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    return api;
}

// Takes the message of a failure status and releases it; "" for success.
std::string status_text(OrtStatus* status) {
    if (status == nullptr) return "";
    // The message belongs to the status, so it is copied before ReleaseStatus frees it.
    std::string text = ort()->GetErrorMessage(status);
    ort()->ReleaseStatus(status);
    // Callers take an empty string for success, so a failure without a message needs some text.
    return text.empty() ? "(failure without a message)" : text;
}

// Created on the first call and shared by the sessions of later runs. A failed creation is kept
// too, as null, and each later run_model call then reports it.
OrtEnv* env() {
    static OrtEnv* e = [] {
        OrtEnv* made = nullptr;
        runtime_telemetry_default_off();
        OrtStatus* status = ort()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "check-models", &made);
        if (status != nullptr) ort()->ReleaseStatus(status);
        return made;
    }();
    return e;
}

// Copies one output value's type, shape and elements; "" or the failure.
std::string read_tensor(const OrtValue* value, ModelTensor* out) {
    // Each step runs only while error is empty, so the first failure is the one returned and info
    // is released at a single exit.
    const OrtApi* api = ort();
    OrtTensorTypeAndShapeInfo* info = nullptr;
    std::string error = status_text(api->GetTensorTypeAndShape(value, &info));
    size_t rank = 0, elements = 0;
    if (error.empty()) error = status_text(api->GetTensorElementType(info, &out->type));
    if (error.empty()) error = status_text(api->GetDimensionsCount(info, &rank));
    // rank is still 0 for a scalar or after a failed call; dims then ends up empty and
    // GetDimensions is skipped.
    out->dims.assign(rank, 0);
    if (error.empty() && rank > 0)
        error = status_text(api->GetDimensions(info, out->dims.data(), rank));
    // The count is the product of the dimensions: {1, 1, 500} gives 500, and a scalar gives 1.
    if (error.empty()) error = status_text(api->GetTensorShapeElementCount(info, &elements));
    void* data = nullptr;
    if (error.empty())
        error = status_text(api->GetTensorMutableData(const_cast<OrtValue*>(value), &data));
    // Another element type is no error: type and dims are filled, both vectors stay as they were,
    // and the caller judges by type.
    if (error.empty() && out->type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        const float* f = static_cast<const float*>(data);
        out->floats.assign(f, f + elements);
    } else if (error.empty() && out->type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        const int64_t* i = static_cast<const int64_t*>(data);
        out->ints.assign(i, i + elements);
    }
    if (info != nullptr) api->ReleaseTensorTypeAndShapeInfo(info);
    return error;
}

}  // namespace

// Every failure inside the do block breaks out of it to the release code at the end, so handles
// made before the failure are freed on all paths.
RunResult run_model(const std::string& relative, const std::vector<int64_t>& ids,
                    const float (&scales)[3], const int64_t* sid,
                    const std::vector<std::string>& extra_outputs, int64_t lengths) {
    RunResult result;
    const OrtApi* api = ort();
    // The order matters: env() calls through the API table, so the table is tested first.
    if (api == nullptr || env() == nullptr) {
        result.error = "no ONNX Runtime API 18 or environment";
        return result;
    }
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::vector<OrtValue*> inputs;
    // A null entry asks Run to allocate that output; entries still null after a failure are
    // skipped on release.
    std::vector<OrtValue*> outputs(1 + extra_outputs.size(), nullptr);

    // True means failure: the message is then in result.error and the status is released.
    auto fail = [&](OrtStatus* status) {
        if (status == nullptr) return false;
        result.error = status_text(status);
        return true;
    };

    std::string path = model_path(relative);
#ifdef _WIN32
    std::wstring ort_path(path.begin(), path.end());
#else
    const std::string& ort_path = path;
#endif
    // An explicit length changes "input_lengths" alone. Five IDs with lengths 3 still go in with
    // shape {1, 5}, beside a length of 3.
    int64_t count = lengths >= 0 ? lengths : static_cast<int64_t>(ids.size());
    int64_t id_shape[2] = {1, static_cast<int64_t>(ids.size())};
    int64_t one_shape[1] = {1};
    int64_t scale_shape[1] = {3};
    // The tensors made below point into these locals instead of copying them, so the locals must
    // stay alive and unmoved until Run has returned.
    std::vector<int64_t> id_data = ids;
    float scale_data[3] = {scales[0], scales[1], scales[2]};
    int64_t sid_data = sid != nullptr ? *sid : 0;
    // Names pair with inputs by position. "sid" stands last, so passing three inputs leaves it
    // out.
    const char* input_names[4] = {"input", "input_lengths", "scales", "sid"};
    std::vector<const char*> output_names = {"output"};
    for (const std::string& name : extra_outputs) output_names.push_back(name.c_str());

    do {
        if (fail(api->CreateSessionOptions(&options))) break;
        // For these four settings status_text serves to release a failure status; its text is
        // dropped and the run goes on.
        status_text(api->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
        status_text(api->DisableCpuMemArena(options));
        status_text(api->DisableMemPattern(options));
        status_text(api->DisableProfiling(options));
        if (fail(api->CreateSession(env(), ort_path.c_str(), options, &session))) break;
        if (fail(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory))) break;

        struct InputTensor {
            void* data;
            size_t bytes;
            const int64_t* shape;
            size_t rank;
            ONNXTensorElementDataType type;
        };
        std::vector<InputTensor> inputs_to_make = {
            {id_data.data(), id_data.size() * sizeof(int64_t), id_shape, 2,
             ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
            {&count, sizeof count, one_shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
            {scale_data, sizeof scale_data, scale_shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT},
        };
        if (sid != nullptr) {
            inputs_to_make.push_back(
                {&sid_data, sizeof sid_data, one_shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64});
        }
        // A break in the loop below leaves just that loop; the flag carries the failure on to the
        // outer block.
        bool failed = false;
        for (const InputTensor& tensor : inputs_to_make) {
            OrtValue* value = nullptr;
            if (fail(api->CreateTensorWithDataAsOrtValue(memory, tensor.data, tensor.bytes,
                                                         tensor.shape, tensor.rank, tensor.type,
                                                         &value))) {
                failed = true;
                break;
            }
            inputs.push_back(value);
        }
        if (failed) break;
        if (fail(api->Run(session, nullptr, input_names, inputs.data(), inputs.size(),
                          output_names.data(), output_names.size(), outputs.data())))
            break;
        ModelTensor main_output;
        result.error = read_tensor(outputs[0], &main_output);
        result.type = main_output.type;
        result.dims = std::move(main_output.dims);
        result.floats = std::move(main_output.floats);
        result.ints = std::move(main_output.ints);
        // Stops at the first output that cannot be read, whose entry is then the last in extra.
        for (size_t i = 1; i < outputs.size() && result.error.empty(); ++i) {
            result.extra.emplace_back();
            result.error = read_tensor(outputs[i], &result.extra.back());
        }
    } while (false);

    for (OrtValue* value : outputs)
        if (value != nullptr) api->ReleaseValue(value);
    for (OrtValue* value : inputs) api->ReleaseValue(value);
    if (memory != nullptr) api->ReleaseMemoryInfo(memory);
    if (session != nullptr) api->ReleaseSession(session);
    if (options != nullptr) api->ReleaseSessionOptions(options);
    return result;
}
