// JSON string literals for the command-line host's output.
#include "tools/cli/json.h"

#include <cstdio>

// Copies the value byte by byte between two quotes, replacing the bytes JSON does not allow raw in
// a string.
std::string json_string(const std::string& value) {
    std::string out = "\"";
    for (const char ch : value) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for control
        // characters below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}
