// The request line's path and query, the few headers that say who is
// asking, and the body's length for the one route that takes a body.
#include "server/http_parse.h"

#include <cstdint>
#include <cstring>

#include "base/c_number.h"

namespace {

void fill_default(char* buffer, int size, const char* value) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, value, std::strlen(value));
}

}  // namespace

HttpTtsParams http_tts_params(HttpRequest& r, const char* query) {
    fill_default(r.text, HTTP_TEXT_BYTES, "Hello world.");
    fill_default(r.file_name, HTTP_FILE_NAME_BYTES, "output.wav");
    fill_default(r.speed, HTTP_NUMBER_BYTES, "1.0");
    fill_default(r.speaker, HTTP_NUMBER_BYTES, "-1");
    if (query) {
        http_query_param(query, "text", r.text, HTTP_TEXT_BYTES - 1);
        http_query_param(query, "fileName", r.file_name, HTTP_FILE_NAME_BYTES - 1);
        http_query_param(query, "speed", r.speed, HTTP_NUMBER_BYTES - 1);
        http_query_param(query, "speaker", r.speaker, HTTP_NUMBER_BYTES - 1);
    }
    // strtof and atoi as a C host would call them, but never in the host's
    // locale.
    return HttpTtsParams{r.text, r.file_name, c_number_read_float(r.speed).value,
                         c_number_atoi(r.speaker)};
}

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the header name [name, end) is `wanted` (lower case), in any case.
bool header_named(const char* name, const char* end, const char* wanted) {
    for (; name < end && *wanted; ++name, ++wanted) {
        if (lower(*name) != *wanted) return false;
    }
    return name == end && *wanted == '\0';
}

// Copies [value, end) into buf; false when it does not fit.
bool copy_value(const char* value, const char* end, char* buf, int size) {
    const size_t length = static_cast<size_t>(end - value);
    if (length >= static_cast<size_t>(size)) return false;
    std::memcpy(buf, value, length);
    buf[length] = '\0';
    return true;
}

// The header lines after the request line, up to the empty line that ends
// them or the end of what was received.
HttpHeaders parse_headers(HttpRequest& r) {
    HttpHeaders h = {nullptr, nullptr, nullptr, false, false, false};
    const char* line = std::strchr(r.bytes, '\n');
    while (line != nullptr) {
        ++line;
        const char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        const char* stop = end > line && end[-1] == '\r' ? end - 1 : end;
        if (stop == line) break;  // the empty line
        const char* colon = static_cast<const char*>(std::memchr(line, ':', stop - line));
        if (colon != nullptr && colon > line && (colon[-1] == ' ' || colon[-1] == '\t'))
            h.malformed = true;
        if (colon != nullptr) {
            const char* value = colon + 1;
            while (value < stop && (*value == ' ' || *value == '\t')) ++value;
            const char* value_end = stop;
            while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t'))
                --value_end;
            if (header_named(line, colon, "host")) {
                if (h.host != nullptr) h.suspect = true;
                if (copy_value(value, value_end, r.host, HTTP_HOST_BYTES)) {
                    h.host = r.host;
                } else {
                    h.suspect = true;
                }
            } else if (header_named(line, colon, "origin")) {
                if (h.origin != nullptr) h.repeated_site = true;
                if (copy_value(value, value_end, r.origin, HTTP_HOST_BYTES)) {
                    h.origin = r.origin;
                } else {
                    h.suspect = true;
                }
            } else if (header_named(line, colon, "sec-fetch-site")) {
                if (h.fetch_site != nullptr) h.repeated_site = true;
                if (copy_value(value, value_end, r.fetch_site, HTTP_FETCH_SITE_BYTES)) {
                    h.fetch_site = r.fetch_site;
                } else {
                    h.suspect = true;
                }
            }
        }
        line = *end == '\n' ? end : nullptr;
    }
    return h;
}

}  // namespace

void http_percent_decode(char* value) {
    char* out = value;
    const char* in = value;
    while (*in) {
        if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
            // strtol(pair, NULL, 16), as the escape has always been read:
            // "%-1" gives 0xFF and "%zz" a NUL.
            char pair[3] = {in[1], in[2], '\0'};
            const uint64_t value = c_number_read_uint64(pair, 16).value;
            *out++ = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
            in += 3;
        } else {
            *out++ = *in == '+' ? ' ' : *in;
            in++;
        }
    }
    *out = '\0';
}

int http_query_param(const char* query, const char* name, char* value, int max_chars) {
    const size_t name_length = std::strlen(name);
    const char* found = nullptr;
    for (const char* p = query; *p && !found;) {
        if (std::strncmp(p, name, name_length) == 0 && p[name_length] == '=') {
            found = p + name_length + 1;
        } else {
            while (*p && *p != '&') p++;
            if (*p == '&') p++;
        }
    }
    if (!found) return 0;
    int n = 0;
    while (n < max_chars && found[n] != '\0' && found[n] != '&') {
        value[n] = found[n];
        n++;
    }
    value[n] = '\0';
    http_percent_decode(value);
    return 1;
}

int http_header_end(const char* bytes, int received) {
    for (int i = 0; i + 1 < received; ++i) {
        if (bytes[i] != '\n') continue;
        if (bytes[i + 1] == '\n') return i + 2;
        if (bytes[i + 1] == '\r' && i + 2 < received && bytes[i + 2] == '\n') return i + 3;
    }
    return -1;
}

namespace {

// The digits of [p, end), spaces and tabs around them allowed; -1 for
// anything else, none, or a number beyond 64 bits.
long long header_number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (p == end) return -1;
    long long value = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9' || value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

}  // namespace

int http_content_length(const char* bytes, int header_end, long long* length) {
    int found = 0;
    const char* end = bytes + header_end;
    const char* line = bytes;
    while (line < end && *line != '\n') ++line;  // past the request line
    while (line < end) {
        const char* start = ++line;
        while (line < end && *line != '\n') ++line;
        const char* stop = line > start && line[-1] == '\r' ? line - 1 : line;
        const char* colon = start;
        while (colon < stop && *colon != ':') ++colon;
        if (colon == stop) continue;
        if (header_named(start, colon, "transfer-encoding")) return -1;
        if (header_named(start, colon, "content-length")) {
            const long long value = header_number(colon + 1, stop);
            if (value < 0 || found) return -1;
            *length = value;
            found = 1;
        }
    }
    return found;
}

HttpParsed http_request_parse(HttpRequest& request) {
    HttpParsed parsed = {0, false, nullptr, "", HttpHeaders{}};
    char* bytes = request.bytes;
    bytes[HTTP_REQUEST_BYTES - 1] = '\0';
    // Before the request line is cut up, which puts a NUL into it.
    parsed.headers = parse_headers(request);
    static const struct {
        const char* token;  // with its space
        HttpMethod method;
    } methods[] = {
        {"GET ", HTTP_GET}, {"POST ", HTTP_POST}, {"HEAD ", HTTP_HEAD}, {"OPTIONS ", HTTP_OPTIONS}};
    char* path = nullptr;
    for (const auto& m : methods) {
        const size_t n = std::strlen(m.token);
        if (std::strncmp(bytes, m.token, n) == 0) {
            parsed.method = m.method;
            path = bytes + n;
        }
    }
    if (path == nullptr) return parsed;  // refused before its path is looked at

    // The path runs to the first space anywhere in what was received.
    char* space = std::strchr(path, ' ');
    if (!space) {
        parsed.no_path_end = true;
        return parsed;
    }
    *space = '\0';
    char* query = std::strchr(path, '?');
    if (query) *query++ = '\0';
    parsed.path = path;
    parsed.query = query ? query : "";
    return parsed;
}
