// The request line's path and query; request headers and bodies are never
// read.
#include "server/http_parse.h"

#include <cstdint>
#include <cstring>

#include "base/c_number.h"

namespace {

void fill_default(char* buffer, int size, const char* value) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, value, std::strlen(value));
}

HttpTtsParams parse_tts(HttpRequest& r, const char* query) {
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

HttpParsed http_request_parse(HttpRequest& request) {
    HttpParsed parsed = {HttpRoute::NotFound, HttpTtsParams{nullptr, nullptr, 0.0f, 0}};
    char* bytes = request.bytes;
    bytes[HTTP_REQUEST_BYTES - 1] = '\0';
    if (std::strncmp(bytes, "GET ", 4) != 0) {
        parsed.route = HttpRoute::MethodNotAllowed;
        return parsed;
    }

    // The path runs to the first space anywhere in what was received.
    char* path = bytes + 4;
    char* space = std::strchr(path, ' ');
    if (!space) {
        parsed.route = HttpRoute::BadRequest;
        return parsed;
    }
    *space = '\0';
    char* query = std::strchr(path, '?');
    if (query) *query++ = '\0';

    if (std::strcmp(path, "/ping") == 0) {
        parsed.route = HttpRoute::Ping;
    } else if (std::strcmp(path, "/version") == 0) {
        parsed.route = HttpRoute::Version;
    } else if (std::strcmp(path, "/shutdown") == 0) {
        parsed.route = HttpRoute::Shutdown;
    } else if (std::strcmp(path, "/tts") == 0) {
        parsed.route = HttpRoute::Tts;
        parsed.tts = parse_tts(request, query);
    }
    return parsed;
}
