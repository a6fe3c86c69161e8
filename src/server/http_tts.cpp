// Answering a parsed request: the fixed answers of the routes and, for
// "/tts", the name check, the "[TTS]" line and the synthesis.
#include "server/http_request.h"

#include <cstdio>

#include "api/tts_voice.h"
#include "base/build_config.h"
#include "base/c_number.h"
#include "log/log.h"
#include "server/http_file_name.h"
#include "voice/speak_to_file.h"

namespace {

// Every byte of a value may take four characters escaped ("\x1b").
constexpr int HTTP_LOG_VALUE_BYTES = 4 * (HTTP_TEXT_BYTES - 1) + 1;

// Copies value into out (HTTP_LOG_VALUE_BYTES) with the bytes below 0x20 and
// 0x7F escaped: "\n", "\r", "\t", else "\xHH".
void log_escape(const char* value, char* out) {
    static const char hex[] = "0123456789abcdef";
    for (; *value; ++value) {
        const unsigned char c = static_cast<unsigned char>(*value);
        if (c >= 0x20 && c != 0x7F) {
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        if (c == '\n' || c == '\r' || c == '\t') {
            *out++ = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
        } else {
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xF];
        }
    }
    *out = '\0';
}

constexpr HttpAnswer answer(int status, const char* body) {
    return HttpAnswer{status, body, false};
}

HttpAnswer tts_answer(const HttpTtsParams& p) {
    // The path comes from the network: never let a peer write outside the
    // working directory or anything but a WAV file. Like every other request
    // error, this one is told only to the client.
    if (!http_file_name_allowed(p.file_name)) return answer(400, "Bad Request");

    // The line shows what the peer sent, control characters escaped so that
    // no request can break or forge a line on the operator's terminal.
    char text[HTTP_LOG_VALUE_BYTES];
    char file_name[HTTP_LOG_VALUE_BYTES];
    log_escape(p.text, text);
    log_escape(p.file_name, file_name);
    log_line(KELVOMAR_LOG_INFO, "[TTS] text=\"%s\" file=\"%s\" speed=%s speaker=%d\n", text,
             file_name, c_number_fixed(static_cast<double>(p.speed), 2).text, p.speaker);
    // inf and NaN fail the test too, and get the voice's own length scale.
    const float speed = p.speed <= HTTP_MAX_LENGTH_SCALE ? p.speed : 1.0f;
    SynthesisBounds bounds;
    bounds.max_seconds = HTTP_MAX_AUDIO_SECONDS;
    bounds.confined_output = true;  // through no link, never in place
    if (voice_speak_to_file(tts_voice(), p.text, p.file_name, speed, p.speaker, bounds) != 0) {
        return answer(500, "TTS synthesis failed");
    }
    return answer(200, p.file_name);
}

}  // namespace

HttpAnswer http_request_interpret(HttpRequest& request, const HttpHostPolicy& policy,
                                  bool speak_route) {
    const HttpParsed parsed = http_request_parse(request);
    // Told only to the client, as every other request error.
    if (!http_host_allowed(parsed.headers, policy)) return answer(403, "Forbidden");
    const bool acts = parsed.route == HttpRoute::Tts || parsed.route == HttpRoute::Shutdown;
    if (acts && http_cross_site(parsed.headers)) return answer(403, "Forbidden");
    switch (parsed.route) {
        case HttpRoute::MethodNotAllowed:
            return answer(405, "Method Not Allowed");
        case HttpRoute::BadRequest:
            return answer(400, "Bad Request");
        case HttpRoute::Ping:
            return answer(200, "i am ok");
        case HttpRoute::Version:
            // The "-c" suffix is kept for compatibility (docs/compatibility.md).
            return answer(200, KELVOMAR_SERVICE_VERSION);
        case HttpRoute::Shutdown:
            return HttpAnswer{200, "Shutting down...", true};
        case HttpRoute::Tts:
            return tts_answer(parsed.tts);
        case HttpRoute::Speak:
            if (!speak_route) break;
            {
                HttpAnswer a = answer(200, "");
                a.speak = true;
                a.speak_query = parsed.speak_query;
                a.speak_post = parsed.speak_post;
                return a;
            }
        case HttpRoute::NotFound:
            break;
    }
    return answer(404, "Not Found");
}
