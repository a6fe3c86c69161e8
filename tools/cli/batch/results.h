// A batch's output manifest: one JSON line per finished row (its file,
// duration, sample rate, sentences, splits) or failed row (its error),
// appended and flushed as each ends. It is what makes a run resumable: a
// row is done when its line is whole and its file is there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

// What a finished row's line says.
struct BatchResult {
    std::string id;
    std::string voice;
    std::string file;
    int line = 0;
    uint64_t samples = 0;
    int sample_rate = 0;
    int sentences = 0;
    int split = 0;
    std::string error;  // empty for a row done
};

struct BatchResults {
    std::string path;
    FILE* file = nullptr;
    std::mutex mutex;
    bool failed = false;  // a line could not be written: nothing more is
    BatchResults() = default;
    BatchResults(const BatchResults&) = delete;
    BatchResults& operator=(const BatchResults&) = delete;
    ~BatchResults();
};

// The "id\nfile" pairs of the rows path records as done, from its whole
// lines; a last line without its newline (a run ended while writing it) is
// not counted. A missing file records nothing. False when it cannot be read.
bool batch_results_done(const std::string& path, std::set<std::string>* done);

// The key of a row in batch_results_done's set.
std::string batch_result_key(const std::string& id, const std::string& file);

// Opens path for appending, first cutting a torn last line away so the next
// line starts on its own. False with errno's reason in *error.
bool batch_results_open(BatchResults* results, const std::string& path, std::string* error);

// Appends one row's line and flushes it. False (and failed set) when it
// could not be written whole.
bool batch_results_append(BatchResults* results, const BatchResult& result);
