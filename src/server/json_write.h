// Writing JSON for the service's answers: strings quoted and escaped so that
// any byte a peer or a file name brings stays inside its string.
#pragma once

#include <string>

// Appends text as a JSON string, quotes included: '"', '\\' and the bytes
// below 0x20 escaped; every other byte as it is.
void json_append_string(std::string& out, const char* text);

inline void json_append_string(std::string& out, const std::string& text) {
    json_append_string(out, text.c_str());
}

// Appends `"name":` (name escaped), for the member that follows.
void json_append_key(std::string& out, const char* name);
