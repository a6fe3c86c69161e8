// A strict reader of flat JSON objects: what a manifest line may hold, and a
// message that says where it is not that.
#include "tools/cli/batch/json_line.h"

#include <cstdint>
#include <cstdlib>

#include "tools/cli/numbers.h"

namespace {

struct Reader {
    const std::string& s;
    size_t at = 0;
    std::string error;

    bool fail(const std::string& why) {
        if (error.empty()) error = "at byte " + std::to_string(at + 1) + ": " + why;
        return false;
    }
    void skip_blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n'))
            ++at;
    }
    bool take(char c) {
        skip_blanks();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
};

void append_utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool read_hex4(Reader& r, uint32_t* out) {
    if (r.at + 4 > r.s.size()) return r.fail("a \\u escape needs four hex digits");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = r.s[r.at++];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return r.fail("a \\u escape needs four hex digits");
    }
    *out = v;
    return true;
}

// A \u escape, a surrogate pair joined; a lone surrogate is refused, since
// it has no UTF-8 form.
bool read_unicode_escape(Reader& r, std::string* out) {
    uint32_t cp = 0;
    if (!read_hex4(r, &cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return r.fail("a lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (r.s.compare(r.at, 2, "\\u") != 0) return r.fail("a lone high surrogate");
        r.at += 2;
        uint32_t low = 0;
        if (!read_hex4(r, &low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return r.fail("a lone high surrogate");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(cp, out);
    return true;
}

bool read_string(Reader& r, std::string* out) {
    if (!r.take('"')) return r.fail("a string was expected");
    out->clear();
    while (r.at < r.s.size()) {
        const char c = r.s[r.at++];
        if (c == '"') return true;
        if (static_cast<unsigned char>(c) < 0x20) return r.fail("a control character in a string");
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (r.at >= r.s.size()) break;
        const char e = r.s[r.at++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                *out += e;
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u':
                if (!read_unicode_escape(r, out)) return false;
                break;
            default:
                --r.at;
                return r.fail("an unknown escape");
        }
    }
    return r.fail("the string does not end");
}

bool read_value(Reader& r, JsonMember* m) {
    r.skip_blanks();
    if (r.at >= r.s.size()) return r.fail("a value was expected");
    const char c = r.s[r.at];
    if (c == '"') {
        m->kind = JSON_VALUE_STRING;
        return read_string(r, &m->text);
    }
    if (c == '{' || c == '[') return r.fail("'" + m->name + "' holds an object or array");
    static const struct {
        const char* word;
        JsonValueKind kind;
        double number;
    } words[] = {
        {"true", JSON_VALUE_BOOL, 1}, {"false", JSON_VALUE_BOOL, 0}, {"null", JSON_VALUE_NULL, 0}};
    for (const auto& w : words) {
        const std::string word = w.word;
        if (r.s.compare(r.at, word.size(), word) != 0) continue;
        r.at += word.size();
        m->kind = w.kind;
        m->text = word;
        m->number = w.number;
        return true;
    }
    const size_t start = r.at;
    while (r.at < r.s.size() && std::string("+-.eE0123456789").find(r.s[r.at]) != std::string::npos)
        ++r.at;
    m->text = r.s.substr(start, r.at - start);
    m->kind = JSON_VALUE_NUMBER;
    // JSON numbers are a subset of the decimals the command line reads, but
    // for a leading '+' or '.', which JSON refuses.
    if (m->text.empty() || m->text[0] == '+' || m->text[0] == '.' ||
        !cli_parse_decimal(m->text, &m->number)) {
        r.at = start;
        return r.fail("a value was expected");
    }
    return true;
}

}  // namespace

bool json_read_line_object(const std::string& line, std::vector<JsonMember>* members,
                           std::string* error) {
    Reader r{line, 0, std::string()};
    members->clear();
    bool ok = r.take('{') || r.fail("an object was expected");
    if (ok && !r.take('}')) {
        do {
            JsonMember m;
            ok = read_string(r, &m.name) && (r.take(':') || r.fail("':' was expected")) &&
                 read_value(r, &m);
            if (ok) members->push_back(m);
        } while (ok && r.take(','));
        ok = ok && (r.take('}') || r.fail("',' or '}' was expected"));
    }
    r.skip_blanks();
    if (ok && r.at != line.size()) ok = r.fail("more after the object");
    if (!ok) *error = r.error;
    return ok;
}
