// A batch's progress on standard error: a bar redrawn in place on a
// terminal (rows done, hours of audio made, rate, time left), plain lines
// now and then otherwise; and the library's lines around it.
#pragma once

#include <chrono>
#include <mutex>

#include "tools/cli/batch/work.h"

struct BatchProgress {
    const BatchCounts* counts = nullptr;
    int total = 0;  // rows this run speaks
    bool terminal = false;
    bool shown = true;                     // false: no bar and no lines (--quiet)
    int max_level = KELVOMAR_LOG_WARNING;  // the library's lines shown
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_line;
    int last_tenth = 0;  // the last tenth of the rows a plain line was printed for
    bool bar_shown = false;
    std::mutex mutex;  // the bar and the library's lines, from any thread
};

// Starts the display, and sends the library's lines through it.
void batch_progress_start(BatchProgress* p, const BatchCounts* counts, int total, bool terminal,
                          int max_level);

// Redraws the bar, or prints a plain line when a tenth of the rows or half
// a minute has passed since the last one.
void batch_progress_show(BatchProgress* p);

// The last state, as a line of its own; the library's lines go back to
// standard error.
void batch_progress_end(BatchProgress* p);
