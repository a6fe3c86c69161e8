// What a route's handler is given and what it gives back: the request as
// its connection read it, the reply (an answer now, or work for a worker),
// the route's row, and the one header block every answer has. The handlers
// need only this; the table that names them is server/http_routes.h.
#pragma once

#include <functional>
#include <string>

#include "server/http_exchange.h"
#include "server/http_parse.h"

struct HttpService;

// One request as its connection read it, header block parsed once.
struct HttpCall {
    HttpService& service;
    HttpRequest& request;  // its value buffers; request.bytes cut up
    const HttpParsed& parsed;
    const std::string& body;  // a POST's; "" otherwise
    const char* client;       // "address:port"
};

// What a handler decides: an answer now, or work for a worker.
struct HttpReply {
    int status = 0;  // 0 and no work: close without an answer
    const char* content_type = "text/plain";
    std::string body;
    std::string extra_headers;  // header lines, each ending in "\r\n"
    bool stop = false;          // the service stops once this is sent
    // When set: queued for a worker, which answers through the exchange.
    std::function<void(HttpExchange&)> work;
};

using HttpHandler = HttpReply (*)(const HttpCall& call);

enum HttpRouteFlag : unsigned {
    HTTP_ROUTE_LEGACY = 1,  // also served by tts_start_server's service
    HTTP_ROUTE_ACTS = 2,    // writes or stops: refused to a cross-site request
};

struct HttpRoute {
    const char* path;  // compared whole, byte for byte
    unsigned methods;  // HttpMethod bits; a POST route reads a body
    HttpHandler handler;
    unsigned flags;
    // The service's own refusals for this route, for a route that answers
    // errors in its own shape: a body refused before it was read (400, 408,
    // 411, 413) and a full queue (503, whose Retry-After the service adds);
    // null: plain text.
    HttpReply (*refuse)(int status);
};

// An answer with status and a plain-text body.
HttpReply http_reply(int status, const char* body);

// The whole answer for status, content type, body and extra header lines:
// the one header block every answer has ("OK" whatever the status, kept for
// compatibility: docs/compatibility.md).
std::string http_format_answer(int status, const char* content_type, const std::string& body,
                               const std::string& extra_headers);
