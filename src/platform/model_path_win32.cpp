// The model path on Windows: converted to the wide characters ONNX Runtime
// takes there.
#include <stdlib.h>

#include "platform/model_path.h"

const ORTCHAR_T* model_path_convert(const char* path, ModelPathBuffer* buf) {
    size_t converted = 0;
    buf->text[0] = L'\0';
    // Truncation is allowed: a longer path is cut at 1023 characters, and one
    // that cannot be converted reaches the runtime as an empty string.
    mbstowcs_s(&converted, buf->text, MODEL_PATH_CHARS, path, _TRUNCATE);
    return buf->text;
}
