// Delivery of diagnostic lines to the host's callback or to standard error.
#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Formats diagnostic lines and passes them to one process-wide target, a callback with its user
// pointer, or to standard error when no callback is set. The mutex guards that pair, which
// log_line copies out before it delivers. Delivery runs outside the lock.
struct LogTarget {
    kelvomar_log_fn fn = nullptr;
    void* user = nullptr;
};

std::mutex g_log_mutex;
LogTarget g_log_target;

LogTarget log_target() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log_target;
}

}  // namespace

void log_set_callback(kelvomar_log_fn fn, void* user) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_target.fn = fn;
    g_log_target.user = fn != nullptr ? user : nullptr;
}

void log_line(int level, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string large;
    const char* line = small;
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length leaves out the terminator: 511 characters fit in small, 512 need the second pass.
    if (static_cast<size_t>(length) >= sizeof small) {
        large.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&large[0], large.size(), format, again);
        line = large.c_str();
    }
    va_end(again);

    // Since the lock is already released, a callback may itself log or change the callback. A call
    // under way can still reach the old target after log_set_callback returns.
    LogTarget target = log_target();
    if (target.fn == nullptr) {
        // One write per line, so lines of concurrent calls do not interleave.
        std::fputs(line, stderr);
        return;
    }
    std::string text(line, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    target.fn(level, text.c_str(), target.user);
}

std::string log_escaped(const char* text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    if (text == nullptr) return out;
    for (; *text != '\0'; ++text) {
        // As a signed char, bytes from 0x80 up would be negative and fail the range test.
        // Unsigned, they pass through unchanged, while 0x1B becomes "\x1b".
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += '\\';
            out += c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}
