// The filter of the library's lines and speak's progress line.
#include "tools/cli/log_lines.h"

#include <cstdio>

#include "tools/cli/platform.h"

namespace {

extern "C" void cli_log_line(int level, const char* line, void* user) {
    auto* log = static_cast<CliLog*>(user);
    if (level > log->max_level) return;
    cli_log_end_progress(log);
    if (log->timestamps)
        std::fprintf(stderr, "%s %s\n", cli_time_stamp().c_str(), line);
    else
        std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void cli_log_end_progress(CliLog* log) {
    if (!log->progress_shown) return;
    std::fputc('\n', stderr);
    log->progress_shown = false;
}

void cli_log_progress(CliLog* log, int index, int count, bool last) {
    if (!log->progress) return;
    std::fprintf(stderr, "\rkelvomar-tts: sentence %d of %d", index + 1, count);
    log->progress_shown = true;
    if (last) cli_log_end_progress(log);
}

void cli_log_install(CliLog* log) {
    if (log->max_level < KELVOMAR_LOG_INFO || log->timestamps)
        kelvomar_set_log_callback(cli_log_line, log);
}

void cli_log_level(int level, bool timestamps) {
    static CliLog log;
    log.max_level = level;
    log.timestamps = timestamps;
    cli_log_install(&log);
}
