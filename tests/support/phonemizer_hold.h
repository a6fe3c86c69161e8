// espeak-ng held as the seven functions' load holds it (joining whatever runs),
// a failure's detail printed on standard error as that load prints it, for
// the binding's tests that compare what a host sees.
#pragma once

#include <cstdio>
#include <string>

#include "phonemes/phonemizer.h"

inline int espeak_hold(const char* data_path) {
    std::string detail;
    const int result = phonemizer_acquire(data_path, PhonemizerJoin::AnyDataPath, &detail);
    if (result != 0) std::fprintf(stderr, "%s\n", detail.c_str());
    return result;
}
