// The rows of a batch spoken by a pool of worker threads, each row into its
// own file (complete or absent) and then its line in the output manifest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/batch/results.h"
#include "tools/cli/batch/row_check.h"

// What the workers have done so far, read by the progress display.
struct BatchCounts {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<uint64_t> audio_ms{0};
    std::atomic<int> running{0};  // workers not yet finished
};

struct BatchWork {
    std::vector<const BatchJob*> jobs;  // the rows to speak, in order
    std::string out_dir;
    kelvomar_synth_params synth;  // the options every row starts from
    int workers = 1;
    bool fail_fast = false;
    const volatile bool* stop = nullptr;  // set by a signal: no new row, the current ones given up
    BatchResults* results = nullptr;
    BatchCounts counts;
    std::atomic<bool> halted{false};  // --fail-fast met a failure, or the manifest failed
};

// Runs every job on work->workers threads and returns when all have ended.
// Meanwhile the calling thread calls show(user) after rows end and at least
// every interval_ms, so a display can redraw.
void batch_work_run(BatchWork* work, int interval_ms, void (*show)(void*), void* user);
