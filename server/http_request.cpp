// One HTTP request: a single receive, the request line's path and query, one
// answer. Request headers and bodies are never parsed.
#include "server/http_request.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/build_config.h"
#include "base/c_number.h"
#include "kelvomar_tts.h"
#include "server/http_server.h"

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a path segment names one of Windows' reserved devices, which the
// file system opens whatever directory or extension follows ("NUL.wav",
// "out/COM1.x.wav"): the part before the first '.', spaces around it
// dropped, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT and one
// digit (also a superscript digit, which is one or more bytes above 0x7F in
// the host's code page).
bool windows_device_name(const char* segment, const char* end) {
    while (segment < end && *segment == ' ') segment++;
    const char* stop = segment;
    while (stop < end && *stop != '.') stop++;
    while (stop > segment && stop[-1] == ' ') stop--;
    const size_t length = static_cast<size_t>(stop - segment);
    char base[8] = {};
    if (length > 3 + 4) return false;
    for (size_t i = 0; i < length; i++) base[i] = ascii_lower(segment[i]);
    static const char* const fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* name : fixed) {
        if (std::strcmp(base, name) == 0) return true;
    }
    if (length < 4 || (std::strncmp(base, "com", 3) != 0 && std::strncmp(base, "lpt", 3) != 0)) {
        return false;
    }
    if (length == 4 && base[3] >= '0' && base[3] <= '9') return true;
    for (size_t i = 3; i < length; i++) {
        if (static_cast<unsigned char>(base[i]) < 0x80) return false;
    }
    return true;
}

void fill_default(char* buffer, int size, const char* value) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, value, std::strlen(value));
}

constexpr HttpAnswer answer(int status, const char* body) {
    return HttpAnswer{status, body, false};
}

HttpAnswer tts_answer(HttpRequest& r, const char* query) {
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
    float speed = c_number_read_float(r.speed).value;
    int speaker = c_number_atoi(r.speaker);

    // The path comes from the network: never let a peer write outside the
    // working directory or anything but a WAV file. Like every other request
    // error, this one is told only to the client.
    if (!http_file_name_allowed(r.file_name)) return answer(400, "Bad Request");

    std::fprintf(stderr, "[TTS] text=\"%s\" file=\"%s\" speed=%s speaker=%d\n", r.text, r.file_name,
                 c_number_fixed(static_cast<double>(speed), 2).text, speaker);
    if (tts_to_file(r.text, r.file_name, speed, speaker) != 0) {
        return answer(500, "TTS synthesis failed");
    }
    return answer(200, r.file_name);
}

// Reads and discards what the peer still sends after our answer until it
// closes, bounded in bytes and time: closing with unread bytes would make the
// kernel reset the connection, and the client could lose the answer.
void discard_rest(NetSocket s) {
    using std::chrono::steady_clock;
    net_shutdown_send(s);
    const steady_clock::time_point deadline =
        steady_clock::now() + std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS);
    char sink[4096];
    int discarded = 0;
    while (discarded < HTTP_DISCARD_LIMIT_BYTES) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
                .count();
        if (left <= 0) break;
        net_set_receive_timeout_ms(s, static_cast<int>(left));
        int n = net_recv(s, sink, static_cast<int>(sizeof sink));
        if (n <= 0) break;
        discarded += n;
    }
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

int http_file_name_allowed(const char* name) {
    const size_t length = std::strlen(name);
    if (length < 4) return 0;  // empty, or too short to end in ".wav"
    if (name[0] == '/' || name[0] == '\\') return 0;
    // A colon makes a drive prefix ("C:", "C:x.wav") or a stream name on
    // Windows; no safe name needs one.
    if (std::strchr(name, ':')) return 0;
    // No segment may climb out: "..", and the forms Windows trims to it
    // ("...", ".. "); none may name a device.
    const char* segment = name;
    for (const char* p = name;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            int dots = 0;
            bool only_dots_and_spaces = true;
            for (const char* q = segment; q < p; q++) {
                if (*q == '.') {
                    dots++;
                } else if (*q != ' ') {
                    only_dots_and_spaces = false;
                }
            }
            if (only_dots_and_spaces && dots >= 2) return 0;
            if (windows_device_name(segment, p)) return 0;
            if (*p == '\0') break;
            segment = p + 1;
        }
    }
    const char* ext = name + length - 4;
    return ext[0] == '.' && ascii_lower(ext[1]) == 'w' && ascii_lower(ext[2]) == 'a' &&
                   ascii_lower(ext[3]) == 'v'
               ? 1
               : 0;
}

HttpAnswer http_request_interpret(HttpRequest& request) {
    char* bytes = request.bytes;
    bytes[HTTP_REQUEST_BYTES - 1] = '\0';
    if (std::strncmp(bytes, "GET ", 4) != 0) return answer(405, "Method Not Allowed");

    // The path runs to the first space anywhere in what was received.
    char* path = bytes + 4;
    char* space = std::strchr(path, ' ');
    if (!space) return answer(400, "Bad Request");
    *space = '\0';
    char* query = std::strchr(path, '?');
    if (query) *query++ = '\0';

    if (std::strcmp(path, "/ping") == 0) return answer(200, "i am ok");
    // The "-c" suffix is kept for compatibility (docs/compatibility.md).
    if (std::strcmp(path, "/version") == 0) return answer(200, KELVOMAR_SERVICE_VERSION);
    if (std::strcmp(path, "/shutdown") == 0) return HttpAnswer{200, "Shutting down...", true};
    if (std::strcmp(path, "/tts") == 0) return tts_answer(request, query);
    return answer(404, "Not Found");
}

void send_response(NetSocket s, int status, const char* content_type, const char* body) {
    const int body_length = body ? static_cast<int>(std::strlen(body)) : 0;
    char header[HTTP_HEADER_BYTES];
    std::snprintf(header, sizeof header,
                  "HTTP/1.1 %d OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                  "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n",
                  status, content_type, body_length);
    net_send(s, header, static_cast<int>(std::strlen(header)));
    if (body && body_length > 0) net_send(s, body, body_length);
}

void handle_connection(NetSocket s) {
    // A silent or slow client may hold the service only this long.
    net_set_receive_timeout_ms(s, HTTP_CONNECTION_WAIT_MS);
    net_set_send_timeout_ms(s, HTTP_CONNECTION_WAIT_MS);

    HttpRequest request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    const int received = net_recv(s, request.bytes, HTTP_REQUEST_BYTES - 1);
    if (received <= 0) return;  // closed, timed out or failed: no answer
    request.bytes[received] = '\0';

    const HttpAnswer a = http_request_interpret(request);
    send_response(s, a.status, "text/plain", a.body);
    if (a.stop) g_server.running.store(0);
    discard_rest(s);
}
