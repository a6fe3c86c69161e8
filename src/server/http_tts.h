// Answering one HTTP request: the route's answer, and for "/tts" the output
// name check, the "[TTS]" line and the synthesis. No socket: the connection
// I/O sends what this decides, and the service loop acts on a stop.
#pragma once

#include "server/http_origin.h"
#include "server/http_parse.h"

// What one request may cost. A speed (the model's length scale) above this is
// out of range and gets the voice's own, as 0 and below already do; with at
// most 4095 characters of text that bounds the model's work.
constexpr float HTTP_MAX_LENGTH_SCALE = 5.0f;
// And no request may produce more audio than this (at 22050 Hz, 26.5 MB of
// WAV): a longer output is refused with 500 and nothing is written.
constexpr double HTTP_MAX_AUDIO_SECONDS = 600.0;

struct HttpAnswer {
    int status;        // 0: nothing to answer
    const char* body;  // a constant text or HttpRequest::file_name; never null
    bool stop;         // "/shutdown": the service is to stop once this is sent
    // "/speak" with a voice to speak it: the connection streams the audio
    // (server/http_speech.h) instead of sending status and body.
    bool speak = false;
    const char* speak_query = nullptr;  // inside HttpRequest::bytes
    bool speak_post = false;            // the text is the request's body
};

// Interprets the NUL-terminated request in request.bytes (modified in place)
// and says how to answer it. Fills the value buffers and speaks a "/tts"
// request whose file name is acceptable with the loaded voice, as tts_to_file
// does but within the limits above. "/speak" is a route only when the
// service has a voice for it (speak_route); it is 404 otherwise.
// A Host the service does not answer to is refused with 403 whatever the
// route, and so is a browser's cross-site request to "/tts" or "/shutdown",
// before anything is done.
HttpAnswer http_request_interpret(HttpRequest& request,
                                  const HttpHostPolicy& policy = HttpHostPolicy(),
                                  bool speak_route = false);
