// Runs one model in ONNX Runtime with the engine's input contract and hands
// back its outputs: the model tests' one way into the runtime.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

struct ModelTensor {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<int64_t> dims;
    std::vector<float> floats;  // when type is float
    std::vector<int64_t> ints;  // when type is int64
};

struct RunResult {
    std::string error;  // empty when the session was created and ran
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;  // of "output"
    std::vector<int64_t> dims;
    std::vector<float> floats;
    std::vector<int64_t> ints;
    std::vector<ModelTensor> extra;  // the further outputs asked for, in order
};

// The model at `path` (absolute, or relative to the source tree), opened the
// way the engine opens it (no optimisation, no arena, no memory pattern, no
// profiling) in a session of its own and run once with "input",
// "input_lengths" (the IDs' count unless `lengths` >= 0), "scales" and, when
// sid is not null, "sid". Fetches "output" and then `extra_outputs`.
RunResult run_model(const std::string& path, const std::vector<int64_t>& ids,
                    const float (&scales)[3], const int64_t* sid = nullptr,
                    const std::vector<std::string>& extra_outputs = {}, int64_t lengths = -1);
