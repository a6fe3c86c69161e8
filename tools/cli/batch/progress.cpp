// The progress bar and lines of a batch.
#include "tools/cli/batch/progress.h"

#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Adding half a second before the cast rounds to the nearest second: 209.4 becomes 209 and reads
// "3m29s". From one hour on the seconds are dropped, so 3725 reads "1h02m".
std::string clock_text(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    return text;
}

// "120 of 1000 rows (2 failed), 0.31 h of audio, 4.2 rows/s, 3m29s left"
std::string state(const BatchProgress& p) {
    const int done = p.counts->done, failed = p.counts->failed;
    const int ended = done + failed;
    const double elapsed = std::chrono::duration<double>(Clock::now() - p.start).count();
    const double hours = static_cast<double>(p.counts->audio_ms.load()) / 3.6e6;
    // Failed rows count towards the rate, since they use up the queue too. It stays 0 until a row
    // has ended, and the time left below is then omitted, which also avoids dividing by zero.
    const double rate = elapsed > 0 ? ended / elapsed : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "%d of %d rows", ended, p.total);
    std::string s = text;
    if (failed > 0) s += " (" + std::to_string(failed) + " failed)";
    std::snprintf(text, sizeof text, ", %.2f h of audio, %.1f rows/s", hours, rate);
    s += text;
    if (rate > 0 && ended < p.total) s += ", " + clock_text((p.total - ended) / rate) + " left";
    return s;
}

void draw_bar(BatchProgress* p) {
    const int ended = p->counts->done + p->counts->failed;
    constexpr int width = 24;
    // Integer division rounds down, so 120 of 1000 rows fill 2 of the 24 cells and the bar is full
    // only at the last row. With no rows at all it is drawn full.
    const int filled = p->total > 0 ? ended * width / p->total : width;
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    std::fprintf(stderr, "\r\033[Kbatch: [%s] %s", bar.c_str(), state(*p).c_str());
    std::fflush(stderr);
    p->bar_shown = true;
}

// The caller holds the mutex. Only draw_bar sets bar_shown, so no escape codes reach an output
// that is not a terminal.
void clear_bar(BatchProgress* p) {
    if (!p->bar_shown) return;
    std::fputs("\r\033[K", stderr);
    p->bar_shown = false;
}

extern "C" void batch_log_line(int level, const char* line, void* user) {
    auto* p = static_cast<BatchProgress*>(user);
    // This reads max_level without the lock, which works because batch_progress_start stores it
    // before installing the callback.
    if (level > p->max_level) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    clear_bar(p);  // redrawn at the next show
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void batch_progress_start(BatchProgress* p, const BatchCounts* counts, int total, bool terminal,
                          int max_level) {
    p->counts = counts;
    p->total = total;
    p->terminal = terminal;
    p->max_level = max_level;
    p->start = p->last_line = Clock::now();
    // Installed last, because a library line may arrive at once and needs the fields above. From
    // here until batch_progress_end, p must stay alive and in place.
    kelvomar_set_log_callback(batch_log_line, p);
}

void batch_progress_show(BatchProgress* p) {
    std::lock_guard<std::mutex> lock(p->mutex);
    // Quiet stops the bar and the state lines only: batch_log_line does not look at shown.
    if (!p->shown) return;
    if (p->terminal) {
        draw_bar(p);
        return;
    }
    const int ended = p->counts->done + p->counts->failed;
    const int tenth = p->total > 0 ? ended * 10 / p->total : 10;
    const Clock::time_point now = Clock::now();
    // Silent only while both hold: the same tenth, and less than 30 seconds since the last line.
    // With 50 rows, a line is due at rows 5, 10, 15 and so on.
    if (tenth == p->last_tenth && now - p->last_line < std::chrono::seconds(30)) return;
    if (ended == p->total) return;  // the end's line says it
    p->last_tenth = tenth;
    p->last_line = now;
    std::fprintf(stderr, "batch: %s\n", state(*p).c_str());
}

void batch_progress_end(BatchProgress* p) {
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        clear_bar(p);
        if (p->shown) std::fprintf(stderr, "batch: %s\n", state(*p).c_str());
    }
    kelvomar_set_log_callback(nullptr, nullptr);
}
