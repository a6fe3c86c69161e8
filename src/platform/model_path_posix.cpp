#include "platform/model_path.h"

const ORTCHAR_T* model_path_convert(const char* path, ModelPathBuffer*) {
    return path;
}
