// The versioned parameter structs of the native interface: a caller's struct
// says its size, and the fields it does not hold keep their defaults.
#pragma once

#include <cstddef>
#include <cstring>

// Copies the first given->struct_size bytes of *given over the defaults in
// *out. False when that size is smaller than the size field itself or larger
// than this library's struct.
template <typename Params>
bool params_merge(const Params* given, Params* out) {
    if (given == nullptr) return true;
    if (given->struct_size < sizeof(size_t) || given->struct_size > sizeof(Params)) return false;
    std::memcpy(out, given, given->struct_size);
    return true;
}
