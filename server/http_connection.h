// The I/O of one accepted connection: one bounded receive, the answer sent,
// a lingering close. What the request means is http_request's business.
#pragma once

#include "platform/net.h"

constexpr int HTTP_HEADER_BYTES = 512;

// How long an accepted connection may hold the service: for receiving the
// request, for each send, and for the lingering close afterwards.
constexpr int HTTP_CONNECTION_WAIT_MS = 5000;
// At most this much of what a client sends beyond its request is read and
// discarded before the connection is closed.
constexpr int HTTP_DISCARD_LIMIT_BYTES = 1 << 20;

// Sends the header block and, when non-empty, the body (null sends none).
void http_send_response(NetSocket s, int status, const char* content_type, const char* body);

// Serves one accepted connection: one receive, one answer, then ends our
// sending side and discards what the peer still sends, within bounded waits.
// Never closes the socket: the caller does. Returns true when the request
// asked the service to stop (the answer has been sent by then).
bool http_connection_serve(NetSocket s);
