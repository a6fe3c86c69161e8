// The process environment, as far as the library needs to change it.
#pragma once

// Sets NAME to VALUE unless the process already has NAME set to a non-empty
// value, the host's own choice, which is kept. An empty value counts as
// unset: a library reading it would take it as no choice at all (ONNX
// Runtime turns its telemetry on). Returns 0, or -1 when it cannot be set.
int env_set_default(const char* name, const char* value);

// 1 when NAME is set to exactly VALUE, 0 otherwise.
int env_equals(const char* name, const char* value);

// 1 when NAME is set, to any value (an empty one too), 0 otherwise.
int env_is_set(const char* name);

// Removes NAME from the environment; nothing when it is not set.
void env_unset(const char* name);
