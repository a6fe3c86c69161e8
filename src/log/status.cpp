// The per-thread detail of the latest failure.
#include "log/status.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formats a failure's detail into a fixed buffer of the calling thread, cut to 1023 characters,
// then logs it from there unless told not to.
constexpr size_t DETAIL_SIZE = 1024;
thread_local char t_last_error[DETAIL_SIZE];

int record(int code, int level, const char* format, va_list args) {
    std::vsnprintf(t_last_error, sizeof t_last_error, format, args);
    // The detail goes in as an argument, so a percent sign in it is not read as a format.
    if (level != STATUS_NOT_LOGGED) log_line(level, "%s\n", t_last_error);
    return code;
}

}  // namespace

int status_fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(code, KELVOMAR_LOG_ERROR, format, args);
    va_end(args);
    return code;
}

int status_report(int code, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(code, level, format, args);
    va_end(args);
    return code;
}

const char* status_last_detail() {
    // Points at the thread's own buffer, which its next failure overwrites.
    return t_last_error;
}
