// Answering a parsed request: the fixed answers of the routes and, for
// "/tts", the name check, the "[TTS]" line and the synthesis.
#include "server/http_request.h"

#include <cstdio>

#include "base/build_config.h"
#include "base/c_number.h"
#include "engine/synthesis.h"
#include "server/http_file_name.h"

namespace {

constexpr HttpAnswer answer(int status, const char* body) {
    return HttpAnswer{status, body, false};
}

HttpAnswer tts_answer(const HttpTtsParams& p) {
    // The path comes from the network: never let a peer write outside the
    // working directory or anything but a WAV file. Like every other request
    // error, this one is told only to the client.
    if (!http_file_name_allowed(p.file_name)) return answer(400, "Bad Request");

    std::fprintf(stderr, "[TTS] text=\"%s\" file=\"%s\" speed=%s speaker=%d\n", p.text, p.file_name,
                 c_number_fixed(static_cast<double>(p.speed), 2).text, p.speaker);
    if (synthesis_to_file(p.text, p.file_name, p.speed, p.speaker) != 0) {
        return answer(500, "TTS synthesis failed");
    }
    return answer(200, p.file_name);
}

}  // namespace

HttpAnswer http_request_interpret(HttpRequest& request) {
    const HttpParsed parsed = http_request_parse(request);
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
        case HttpRoute::NotFound:
            break;
    }
    return answer(404, "Not Found");
}
