// Shared by the tests that load the stand-in espeak-ng (fake_espeak.c): where
// its variants are, and the log of what it was asked to do.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// The directory of one variant: "ok", "noterminate" or "initfail".
inline std::string fake_espeak_dir(const std::string& variant) {
    return std::string(FAKE_ESPEAK_DIR) + "/" + variant;
}

// A data path whose directory holds that variant's library.
inline std::string fake_espeak_data(const std::string& variant) {
    return fake_espeak_dir(variant) + "/data";
}

// Points the fake's log at a fresh file for the test's lifetime.
class FakeEspeakLog {
public:
    FakeEspeakLog() : path_(dir_.file("espeak.log")) {
        setenv("KELVOMAR_FAKE_ESPEAK_LOG", path_.c_str(), 1);
    }
    ~FakeEspeakLog() { unsetenv("KELVOMAR_FAKE_ESPEAK_LOG"); }

    // Every line logged so far, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(read_file(path_));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // The lines logged since the previous call of take().
    std::vector<std::string> take() {
        std::vector<std::string> all = lines();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(taken_), all.end());
        taken_ = all.size();
        return fresh;
    }

private:
    TempDir dir_;
    std::string path_;
    size_t taken_ = 0;
};

using Lines = std::vector<std::string>;

// The line the fake logs for espeak_Initialize as the binding must call it.
inline std::string fake_initialize_line(const std::string& path) {
    return "initialize 2 0 " + path + " 0x8000";
}
