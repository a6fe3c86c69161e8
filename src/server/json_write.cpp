// JSON strings and members for the service's answers.
#include "server/json_write.h"

namespace {

void begin_member(std::string& out, const char* name) {
    // The comma depends only on the last character written: none after '{' or in an empty out, one
    // after anything else, as in {"a":1 followed by a second member. The closing brace is left to
    // the caller.
    if (!out.empty() && out.back() != '{') out += ',';
    json_append_string(out, name);
    out += ':';
}

}  // namespace

void json_append_string(std::string& out, const char* text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char* p = text; *p; ++p) {
        // Unsigned, because UTF-8 bytes from 0x80 up could be negative as char and pass the c <
        // 0x20 test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void json_member_string(std::string& out, const char* name, const char* value) {
    begin_member(out, name);
    if (value) {
        json_append_string(out, value);
    } else {
        out += "null";
    }
}

void json_member_raw(std::string& out, const char* name, const std::string& value) {
    begin_member(out, name);
    out += value;
}
