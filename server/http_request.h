// One HTTP request: reading it, interpreting it and answering it.
//
// The interpretation (http_request_interpret) is a pure function over the
// request's bytes, apart from the tts_to_file call it makes for "/tts"; the
// socket work (handle_connection, send_response) is a thin shell around it.
#pragma once

#include "platform/net.h"

constexpr int HTTP_REQUEST_BYTES = 8192;  // at most 8191 received, then a NUL
constexpr int HTTP_HEADER_BYTES = 512;
constexpr int HTTP_TEXT_BYTES = 4096;
constexpr int HTTP_FILE_NAME_BYTES = 512;
constexpr int HTTP_NUMBER_BYTES = 32;  // "speed" and "speaker"

// How long an accepted connection may hold the service: for receiving the
// request, for each send, and for the lingering close afterwards.
constexpr int HTTP_CONNECTION_WAIT_MS = 5000;
// At most this much of what a client sends beyond its request is read and
// discarded before the connection is closed.
constexpr int HTTP_DISCARD_LIMIT_BYTES = 1 << 20;

// The fixed buffers of one request, all on the handler's stack.
struct HttpRequest {
    char bytes[HTTP_REQUEST_BYTES];  // NUL-terminated; cut up in place
    char text[HTTP_TEXT_BYTES];
    char file_name[HTTP_FILE_NAME_BYTES];
    char speed[HTTP_NUMBER_BYTES];
    char speaker[HTTP_NUMBER_BYTES];
};

struct HttpAnswer {
    int status;        // 0: nothing to answer
    const char* body;  // a constant text or HttpRequest::file_name; never null
    bool stop;         // "/shutdown": clear the service's running flag once sent
};

// Interprets the NUL-terminated request in request.bytes (modified in place)
// and says how to answer it. Fills the value buffers and calls tts_to_file
// for a "/tts" request whose file name is acceptable.
HttpAnswer http_request_interpret(HttpRequest& request);

// Looks up parameter `name` in a query ("a=1&b=2"); when found, copies at most
// max_chars characters of its value into value (which takes max_chars + 1),
// percent-decodes it there and returns 1. Returns 0 and leaves value alone
// otherwise.
int http_query_param(const char* query, const char* name, char* value, int max_chars);

// Decodes "%XX" escapes and '+' in place, in one pass.
void http_percent_decode(char* value);

// 1 when a requested output path may be written: a relative path that stays
// inside the working directory, names no Windows device ("NUL.wav") and ends
// in ".wav" (any case); 0 otherwise.
int http_file_name_allowed(const char* name);

// Sends the header block and, when non-empty, the body (null sends none).
void send_response(NetSocket s, int status, const char* content_type, const char* body);

// Serves one accepted connection: one receive, one answer, then ends our
// sending side and discards what the peer still sends, within bounded waits.
// Never closes the socket: the caller does.
void handle_connection(NetSocket s);
