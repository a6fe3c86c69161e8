// speak's progress line and its filter of the library's lines.
#include "tools/cli/speak_log.h"

#include <cstdio>

namespace {

extern "C" void speak_log_line(int level, const char* line, void* user) {
    auto* log = static_cast<SpeakLog*>(user);
    if (level > log->max_level) return;
    // Only a line that passes the filter ends the progress line; otherwise it would be printed on
    // the same row.
    speak_log_end_progress(log);
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void speak_log_end_progress(SpeakLog* log) {
    // Makes a repeated call harmless: one newline per progress line.
    if (!log->progress_shown) return;
    std::fputc('\n', stderr);
    log->progress_shown = false;
}

void speak_log_progress(SpeakLog* log, int index, int count, bool last) {
    if (!log->progress) return;
    // The carriage return redraws the row in place; index 0 of 3 shows "sentence 1 of 3".
    std::fprintf(stderr, "\rkelvomar-tts: sentence %d of %d", index + 1, count);
    log->progress_shown = true;
    if (last) speak_log_end_progress(log);
}

void speak_log_install(SpeakLog* log) {
    // The callback keeps this pointer, so log must outlive its use.
    if (log->max_level < KELVOMAR_LOG_INFO) kelvomar_set_log_callback(speak_log_line, log);
}
