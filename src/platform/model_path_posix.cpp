// The model path on POSIX: ONNX Runtime takes the narrow path as it is.
#include "platform/model_path.h"

const ORTCHAR_T* model_path_convert(const char* path, ModelPathBuffer*) {
    return path;
}
