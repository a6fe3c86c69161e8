// Failures of the native interface: the detail of the latest one on each
// thread, logged as it is recorded.
#pragma once

#include "log/log.h"

// Records the detail of a failure for kelvomar_last_error() on this thread,
// logs it as an error line and returns code.
int status_fail(int code, const char* format, ...) LOG_PRINTF_FORMAT;

// The level for status_report of a failure already logged by the part that
// met it: the detail is recorded, nothing more is logged.
constexpr int STATUS_NOT_LOGGED = -1;

// The same for an outcome the host asked for (a stop), or already logged:
// the detail is recorded and logged at level (or not, STATUS_NOT_LOGGED),
// not as an error.
int status_report(int code, int level, const char* format, ...) LOG_PRINTF_FORMAT_AT(3);

// This thread's latest detail (kelvomar_last_error), "" when there was none.
const char* status_last_detail();
