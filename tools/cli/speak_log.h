// Where speak's diagnostic lines go: the library's as they are, or filtered
// when the user asked for quiet or a terminal shows the progress instead.
#pragma once

#include "kelvomar.h"

struct SpeakLog {
    int max_level = KELVOMAR_LOG_INFO;
    bool progress = false;        // "sentence i of n" on standard error
    bool progress_shown = false;  // a progress line is on the terminal, unfinished
};

// Ends an unfinished progress line, so the next line starts on its own.
void speak_log_end_progress(SpeakLog* log);

// Shows sentence index (from 0) of count on the progress line.
void speak_log_progress(SpeakLog* log, int index, int count, bool last);

// Sends the library's lines through log (a kelvomar_log_fn) when it filters.
void speak_log_install(SpeakLog* log);
