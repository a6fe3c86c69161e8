// Messages for status codes, and the per-thread detail of the latest failure.
#include "native/status.h"

#include <cstdarg>
#include <cstdio>

#include "kelvomar.h"

namespace {

// Formats each failure into a buffer that belongs to the calling thread, logs it if its level asks
// for that, and hands the code back so that callers can fail in one return statement. status_fail
// and status_report differ only in the log level and both go through record. Success does not
// clear the buffer, so its text means something only after a call that failed.
constexpr size_t DETAIL_SIZE = 1024;
thread_local char t_last_error[DETAIL_SIZE];

}  // namespace

namespace {

int record(int code, int level, const char* format, va_list args) {
    // Longer messages are cut to 1023 bytes and a terminator. No argument may point into
    // t_last_error, since it is being overwritten here.
    std::vsnprintf(t_last_error, sizeof t_last_error, format, args);
    // The message goes through "%s" because it may hold percent signs, from a path for instance.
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

// Gives the buffer itself: the next failure on this thread changes the text. It is empty before
// the first one.
extern "C" TTS_API const char* kelvomar_last_error(void) {
    return t_last_error;
}

extern "C" TTS_API const char* kelvomar_status_message(int status) {
    switch (status) {
        case KELVOMAR_OK:
            return "success";
        case KELVOMAR_ERR_ARGUMENT:
            return "invalid argument";
        case KELVOMAR_ERR_NO_MEMORY:
            return "out of memory";
        case KELVOMAR_ERR_NOT_FOUND:
            return "file not found";
        case KELVOMAR_ERR_CONFIG:
            return "voice configuration unusable";
        case KELVOMAR_ERR_MODEL:
            return "model cannot be loaded";
        case KELVOMAR_ERR_ESPEAK:
            return "espeak-ng unavailable";
        case KELVOMAR_ERR_SPEAKER:
            return "unknown speaker";
        case KELVOMAR_ERR_INFERENCE:
            return "model run failed";
        case KELVOMAR_ERR_OUTPUT:
            return "model output unusable";
        case KELVOMAR_ERR_FILE:
            return "file cannot be written";
        case KELVOMAR_ERR_CANCELLED:
            return "cancelled by the host";
        case KELVOMAR_ERR_UNSUPPORTED:
            return "not supported by this build";
        case KELVOMAR_ERR_MARKUP:
            return "malformed markup";
        default:
            return "unknown status";
    }
}

extern "C" TTS_API void kelvomar_set_log_callback(kelvomar_log_fn fn, void* user) {
    log_set_callback(fn, user);
}
