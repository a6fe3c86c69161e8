// The library's diagnostic lines: to the host's log callback when one is set,
// else to standard error exactly as formatted.
#pragma once

#include <string>

#include "kelvomar.h"

#if defined(__GNUC__)
#define LOG_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#define LOG_PRINTF_FORMAT_AT(n) __attribute__((format(printf, n, n + 1)))
#else
#define LOG_PRINTF_FORMAT
#define LOG_PRINTF_FORMAT_AT(n)
#endif

// Formats one line (printf-style, ending in "\n") and delivers it at level
// (a kelvomar_log_level). A callback gets it without the newline.
void log_line(int level, const char* format, ...) LOG_PRINTF_FORMAT;

// Where lines go; fn null restores standard error. Thread-safe.
void log_set_callback(kelvomar_log_fn fn, void* user);

// text with the bytes below 0x20 and 0x7F written as "\n", "\r", "\t" or
// "\xHH", as the service's "[TTS]" line shows a peer's values: for any outside
// text a line carries, so that it can neither break nor forge a line, nor
// steer the operator's terminal. Null is "".
std::string log_escaped(const char* text);
