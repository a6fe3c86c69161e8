// The model path in the character type ONNX Runtime takes for paths.
#pragma once

#include <onnxruntime_c_api.h>

constexpr int MODEL_PATH_CHARS = 1024;

struct ModelPathBuffer {
    ORTCHAR_T text[MODEL_PATH_CHARS];
};

// Returns path in ORTCHAR_T form: the path itself where ORTCHAR_T is char,
// otherwise converted into buf (at most 1023 characters, always terminated).
const ORTCHAR_T* model_path_convert(const char* path, ModelPathBuffer* buf);
