// The process environment on POSIX (getenv, setenv).
#include <stdlib.h>
#include <string.h>

#include "platform/env.h"

// Asks getenv afresh on each query and caches nothing. Empty counts as unset only in
// env_set_default: a variable set to "" is overwritten there, though env_is_set reports 1.
int env_set_default(const char* name, const char* value) {
    const char* set = getenv(name);
    if (set != nullptr && set[0] != '\0') return 0;  // the host's own choice
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

int env_equals(const char* name, const char* value) {
    const char* set = getenv(name);
    return set != nullptr && strcmp(set, value) == 0;
}

int env_is_set(const char* name) {
    return getenv(name) != nullptr;
}

void env_unset(const char* name) {
    (void)unsetenv(name);
}
