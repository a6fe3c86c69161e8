// The filter of the library's lines and speak's progress line.
#include "tools/cli/log_lines.h"

#include <cstdio>

#include "tools/cli/platform.h"

namespace {

// The filter of a command without a progress line (cli_log_level).
CliLog g_log;

// The callback given to the library; user is the CliLog that cli_log_install passed. cli_log_tool
// calls it directly, so the tool's lines meet the same filter.
extern "C" void cli_log_line(int level, const char* line, void* user) {
    auto* log = static_cast<CliLog*>(user);
    if (level > log->max_level) return;
    // Comes after the level test, so a line that is left out does not break up the progress line.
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
    // The carriage return without a newline draws each count over the one before; index 0 of 3
    // reads "sentence 1 of 3".
    std::fprintf(stderr, "\rkelvomar-tts: sentence %d of %d", index + 1, count);
    log->progress_shown = true;
    if (last) cli_log_end_progress(log);
}

void cli_log_install(CliLog* log) {
    if (log->max_level < KELVOMAR_LOG_INFO || log->timestamps)
        kelvomar_set_log_callback(cli_log_line, log);
}

void cli_log_level(int level, bool timestamps) {
    // Both fields are set before the install, which reads them to decide whether a callback is
    // needed.
    g_log.max_level = level;
    g_log.timestamps = timestamps;
    cli_log_install(&g_log);
}

void cli_log_tool(int level, const std::string& text) {
    cli_log_line(level, ("kelvomar-tts: " + text).c_str(), &g_log);
}
