// Status codes of the native interface: messages, and the detail of the
// latest failure on each thread.
#pragma once

#include "log/log.h"

// Records the detail of a failure for kelvomar_last_error() on this thread,
// logs it as an error line and returns code.
int status_fail(int code, const char* format, ...) LOG_PRINTF_FORMAT;
