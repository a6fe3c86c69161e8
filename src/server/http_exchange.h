// What a synthesis worker hands to the connection it answers: either one
// whole answer, or a stream of bytes through a bounded buffer that only the
// service loop drains into the socket. The worker never touches the socket,
// and a client that stops reading stalls only the worker that writes to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/net.h"

// At most this many bytes of a stream wait in the service for their client:
// a few seconds of 22 kHz audio.
constexpr size_t HTTP_EXCHANGE_BUFFER_BYTES = 256 * 1024;

enum class HttpExchangeEnd {
    Open,      // the worker is still at it
    Answer,    // a whole answer is ready (status, content type, body)
    Complete,  // the stream ended as it should: close once it is sent
    Cut,       // the stream broke off: close without more once it is sent
};

struct HttpExchange {
    std::mutex mutex;
    std::condition_variable room;  // the loop took bytes, or cancelled
    std::string pending;           // stream bytes not yet sent
    size_t sent = 0;               // of pending, already sent
    HttpExchangeEnd end = HttpExchangeEnd::Open;
    bool cancelled = false;  // the client is gone or dropped: stop at the next chance
    int status = 0;
    const char* content_type = "text/plain";
    std::string body;
    std::string extra_headers;  // header lines, each ending in "\r\n"
    // Written by a worker once it changed something, to wake the loop; the
    // socket is the loop's (NET_INVALID_SOCKET: the loop polls on its own).
    NetSocket wake = NET_INVALID_SOCKET;
};

// Worker side. Appends bytes to the stream, waiting while the buffer is
// full; false once the exchange was cancelled (nothing more will be sent).
bool http_exchange_write(HttpExchange& x, const void* bytes, size_t count);
// Ends the work: a whole answer (nothing written before), or the stream's
// end, complete or cut.
void http_exchange_answer(HttpExchange& x, int status, const char* content_type, std::string body,
                          std::string extra_headers = std::string());
void http_exchange_end(HttpExchange& x, bool complete);
bool http_exchange_cancelled(HttpExchange& x);

// Loop side. Sends what is pending on s without waiting: the number of bytes
// sent, 0 when none could be, -1 when the socket failed.
int http_exchange_send(HttpExchange& x, NetSocket s);
// Whether stream bytes wait to be sent.
bool http_exchange_has_pending(HttpExchange& x);
// The client is gone: the worker stops at its next write or check.
void http_exchange_cancel(HttpExchange& x);
