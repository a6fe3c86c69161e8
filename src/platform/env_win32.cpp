// The process environment on Windows (the C runtime's _s calls).
#include <stdlib.h>
#include <string.h>

#include "platform/env.h"

// The size getenv_s reports counts the terminating NUL: 0 when unset.
int env_is_set(const char* name) {
    size_t size = 0;
    return getenv_s(&size, nullptr, 0, name) == 0 && size > 0;
}

// _putenv_s changes this C runtime's copy of the environment and the
// process's environment block together.
int env_set_default(const char* name, const char* value) {
    if (env_is_set(name)) return 0;  // the host's own choice (never empty here)
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

int env_equals(const char* name, const char* value) {
    char set[16];
    size_t size = 0;
    if (getenv_s(&size, set, sizeof set, name) != 0 || size == 0) return 0;
    return strcmp(set, value) == 0;
}

// An empty value removes the variable.
void env_unset(const char* name) {
    (void)_putenv_s(name, "");
}
