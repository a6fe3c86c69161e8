// The small, lenient JSON scanner behind the voice configuration reader.
// Every function works on NUL-terminated text and never reads past its end.
#pragma once

#include <cstdint>

// Deepest nesting json_skip_value follows; deeper values end the reading.
constexpr int JSON_MAX_DEPTH = 64;

// Skips the white space between tokens: space, tab, LF and CR only.
const char* json_skip_space(const char* pos);

// Reads a string at pos (which must be at '"') into buf (capacity bytes, may
// be null). Returns the position after the closing quote, the end of the text
// if none comes, or null if pos is not at '"'.
const char* json_read_string(const char* pos, char* buf, int capacity);

// Skips one value. Returns the position after it, the end of the text if the
// text ends inside it, or null for a malformed object or array or too deep a
// nesting.
const char* json_skip_value(const char* pos);

// Converts a number with strtof semantics in the "C" locale; returns the
// position of the value's terminator. Never null.
const char* json_read_float(const char* pos, float* out);

// Converts a number with strtol semantics in the "C" locale, saturated to the
// 32-bit range; returns the position of the value's terminator. Never null.
const char* json_read_int32(const char* pos, int32_t* out);

// The same with strtoll semantics, saturated to the 64-bit range, so that a
// caller can tell a value beyond 32 bits from one at the 32-bit limit.
const char* json_read_int64(const char* pos, int64_t* out);

// Reads an array of integers (strtoll semantics). Returns the position after
// ']', the end of the text, or null if the value is not an array.
const char* json_read_int_array(const char* pos, int64_t* out, int capacity, int32_t* count);
