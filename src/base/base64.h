// Base64 (RFC 4648, with '=' padding): binary bytes carried inside JSON
// text, as the service's event streams and JSON answers carry audio.
#pragma once

#include <cstddef>
#include <string>

// Appends the encoding of bytes[0, count) to out.
void base64_append(std::string& out, const void* bytes, size_t count);
