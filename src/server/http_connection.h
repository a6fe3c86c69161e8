// The I/O of one accepted connection, a step at a time over a non-blocking
// socket: the request read until its header block (and a POST's body) ends,
// parsed once and dispatched to its route, the answer sent (a fixed one, or
// what a worker streams through the exchange), a lingering close. The
// service loop polls many connections at once, so a silent or slow client
// costs only itself, and only the connection touches its socket.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/net.h"
#include "server/http_exchange.h"
#include "server/http_origin.h"
#include "server/http_parse.h"
#include "server/http_routes.h"

struct HttpService;

// How long each phase of a connection may last: receiving the request,
// sending a fixed answer, and the lingering close afterwards.
constexpr int HTTP_CONNECTION_WAIT_MS = 5000;
// At most this much of what a client sends beyond its request is read and
// discarded before the connection is closed.
constexpr int HTTP_DISCARD_LIMIT_BYTES = 1 << 20;
// "Retry-After" of a 503 for a full queue, in seconds.
constexpr int HTTP_RETRY_AFTER_SECONDS = 2;

using HttpClock = std::chrono::steady_clock;

enum class HttpPhase {
    Reading,    // the request
    Working,    // a worker answers: its stream is sent as it comes
    Writing,    // a fixed answer
    Lingering,  // answered: what the client still sends is discarded
    Closed,
};

// Every field starts as "no connection": a slot is made before accept says
// whether a client waits, and one that never held a connection is still
// closed, and asked for its log line, when the service stops.
struct HttpConnection {
    NetSocket socket = NET_INVALID_SOCKET;
    HttpPhase phase = HttpPhase::Closed;
    HttpClock::time_point opened;
    HttpClock::time_point deadline;  // of the Reading, Writing or Lingering phase
    HttpClock::time_point progress;  // Working: since when the client took nothing
    long long taken = 0;             // Working: of bytes_sent, what the client had taken then
    char client[NET_PEER_TEXT_BYTES] = {};  // "address:port"
    HttpRequest request;                    // received into request.bytes, then cut up
    int received = 0;
    HttpParsed parsed = {};
    const HttpRoute* route = nullptr;
    bool reading_body = false;
    long long body_length = 0;
    std::string body;
    std::shared_ptr<HttpExchange> exchange;  // Working
    bool had_pending = false;
    bool peer_done = false;  // the client ended its sending while we answer
    std::string answer;
    size_t answer_sent = 0;
    int discarded = 0;
    bool stop = false;  // the answer asks the service to stop once it is sent
    // For the request's log line and figures: the status answered (0 while
    // none), the bytes sent, whether they were told; and the service's count
    // of streams, while this one streams.
    int status = 0;
    long long bytes_sent = 0;
    bool told = false;
    std::atomic<int>* streams = nullptr;
};

// Starts serving an accepted, non-blocking socket: the request is awaited.
void http_connection_open(HttpConnection& c, NetSocket s, HttpClock::time_point now);

// What the connection waits for in its phase, and until when.
bool http_connection_wants_read(const HttpConnection& c);
bool http_connection_wants_write(const HttpConnection& c);
HttpClock::time_point http_connection_deadline(const HttpConnection& c, const HttpService& s);

// Whether a drain waits for it: a request has begun to come in, or its
// answer is not all sent. An idle connection is not waited for.
bool http_connection_under_way(const HttpConnection& c);

// Goes on as far as the socket and the worker allow without waiting. True
// once the answer to a "/shutdown" has been sent (once per connection).
bool http_connection_step(HttpConnection& c, HttpService& service, HttpClock::time_point now);

// For a connection whose deadline has passed: a legacy request that came in
// part is answered as it is, a stalled stream dropped, anything else closed.
bool http_connection_expire(HttpConnection& c, HttpService& service, HttpClock::time_point now);

// Closes the socket, if it is still open, and cancels a worker's stream.
void http_connection_close(HttpConnection& c);

// The same for a connection the service gives up as its run ends (a stop, a
// drain's bound): an answer begun still gets its log line and figures.
void http_connection_abandon(HttpConnection& c, HttpService& service, HttpClock::time_point now);

// Serves one connection to its end on its own (the fuzzer's driver) with a
// service of tts_start_server's routes, or with every route and no voice.
// Closes the socket. True when the request asked the service to stop.
bool http_connection_serve(NetSocket s, bool legacy,
                           const HttpHostPolicy& hosts = HttpHostPolicy());
