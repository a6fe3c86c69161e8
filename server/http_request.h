// Answering one HTTP request: the route's answer, and for "/tts" the output
// name check, the "[TTS]" line and the synthesis. No socket: the connection
// I/O sends what this decides, and the service loop acts on a stop.
#pragma once

#include "server/http_parse.h"

struct HttpAnswer {
    int status;        // 0: nothing to answer
    const char* body;  // a constant text or HttpRequest::file_name; never null
    bool stop;         // "/shutdown": the service is to stop once this is sent
};

// Interprets the NUL-terminated request in request.bytes (modified in place)
// and says how to answer it. Fills the value buffers and speaks a "/tts"
// request whose file name is acceptable with the loaded voice, as tts_to_file.
HttpAnswer http_request_interpret(HttpRequest& request);
