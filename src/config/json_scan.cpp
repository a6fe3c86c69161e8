// The JSON scanner's steps: white space, strings, numbers, and whole values
// skipped without being kept.
#include "config/json_scan.h"

#include <cstdint>

#include "base/c_number.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Ends a scalar value: a structural character, the end of the text, or any
// character the "C" isspace accepts. Bytes of 0x80 and above never end one.
bool is_terminator(char c) {
    switch (c) {
        case ',':
        case '}':
        case ']':
        case '\0':
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

const char* to_terminator(const char* pos) {
    while (!is_terminator(*pos)) ++pos;
    return pos;
}

const char* skip_value(const char* pos, int depth);

// The members of an object (close '}') or the elements of an array (close
// ']'), from the first after the opening character to the closing one.
const char* skip_members(const char* pos, char close, int depth) {
    if (*pos == close) return pos + 1;
    if (*pos == '\0') return pos;
    for (;;) {
        if (close == '}') {
            pos = json_read_string(json_skip_space(pos), nullptr, 0);  // the member's name
            if (!pos) return nullptr;
            pos = json_skip_space(pos);
            if (*pos == ':') ++pos;
        }
        pos = skip_value(pos, depth + 1);
        if (!pos) return nullptr;
        pos = json_skip_space(pos);
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') return pos;
        } else if (*pos == close) {
            return pos + 1;
        } else if (*pos == '\0') {
            return pos;
        } else if (is_terminator(*pos)) {
            // The other closing character, a vertical tab or a form feed
            // where the next member should start: skipping it would not
            // move, so the value is taken as malformed (an object's next
            // name could not start there either).
            return nullptr;
        }
    }
}

// The recursion of json_skip_value; depth counts the objects and arrays that
// enclose pos within the value being skipped.
const char* skip_value(const char* pos, int depth) {
    pos = json_skip_space(pos);
    const char c = *pos;
    if (c == '"') return json_read_string(pos, nullptr, 0);
    if (c == '\0') return pos;
    if (c != '{' && c != '[') return to_terminator(pos);

    // A hostile file must not be able to exhaust the stack.
    if (depth >= JSON_MAX_DEPTH) return nullptr;
    return skip_members(json_skip_space(pos + 1), c == '{' ? '}' : ']', depth);
}

}  // namespace

const char* json_skip_space(const char* pos) {
    while (is_space(*pos)) ++pos;
    return pos;
}

const char* json_read_string(const char* pos, char* buf, int capacity) {
    if (*pos != '"') return nullptr;
    ++pos;
    int len = 0;
    // Room for k more bytes still leaves one for the terminating NUL.
    auto room = [&](int k) { return buf != nullptr && len < capacity - k; };

    while (*pos != '\0' && *pos != '"') {
        if (pos[0] == '\\' && pos[1] == 'u') {
            pos += 2;
            // Up to four characters, whatever they are, belong to the escape.
            char hex[5] = {};
            int n = 0;
            while (n < 4 && pos[n] != '\0') {
                hex[n] = pos[n];
                ++n;
            }
            pos += n;
            if (!room(1)) continue;
            const uint64_t v = c_number_read_uint64(hex, 16).value;
            if (v < 0x80) {
                buf[len++] = static_cast<char>(v);
            } else if (v < 0x800) {
                if (room(2)) {
                    buf[len++] = static_cast<char>(0xC0 | (v >> 6));
                    buf[len++] = static_cast<char>(0x80 | (v & 0x3F));
                }
            } else if (room(3)) {
                buf[len++] = static_cast<char>((0xE0 | (v >> 12)) & 0xFF);
                buf[len++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                buf[len++] = static_cast<char>(0x80 | (v & 0x3F));
            }
        } else if (pos[0] == '\\') {
            const char e = pos[1];
            if (e == '\0') {
                // A backslash that ends the text stores nothing.
                ++pos;
                break;
            }
            if (room(1)) {
                buf[len++] = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
            pos += 2;
        } else {
            if (room(1)) buf[len++] = *pos;
            ++pos;
        }
    }
    if (buf != nullptr && capacity > 0) buf[len] = '\0';
    return *pos == '"' ? pos + 1 : pos;
}

const char* json_skip_value(const char* pos) {
    return skip_value(pos, 0);
}

const char* json_read_float(const char* pos, float* out) {
    pos = json_skip_space(pos);
    *out = c_number_read_float(pos).value;
    // The end of the conversion is not used: text up to the terminator is
    // passed over.
    return to_terminator(pos);
}

const char* json_read_int32(const char* pos, int32_t* out) {
    pos = json_skip_space(pos);
    int64_t v = c_number_read_int64(pos, 10).value;
    if (v < INT32_MIN) v = INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    *out = static_cast<int32_t>(v);
    return to_terminator(pos);
}

const char* json_read_int64(const char* pos, int64_t* out) {
    pos = json_skip_space(pos);
    *out = c_number_read_int64(pos, 10).value;
    return to_terminator(pos);
}

const char* json_read_int_array(const char* pos, int64_t* out, int capacity, int32_t* count) {
    *count = 0;
    pos = json_skip_space(pos);
    if (*pos != '[') return nullptr;
    pos = json_skip_space(pos + 1);
    if (*pos == ']') return pos + 1;
    if (*pos == '\0') return pos;
    for (;;) {
        pos = json_skip_space(pos);
        if (*count < capacity) {
            out[*count] = c_number_read_int64(pos, 10).value;
            ++*count;
        }
        // Whatever follows the number inside the element is passed over.
        while (*pos != ',' && *pos != ']' && *pos != '\0') ++pos;
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') return pos;
        } else if (*pos == ']') {
            return pos + 1;
        } else {
            return pos;
        }
    }
}
