// The I/O of one accepted connection, a step at a time over a non-blocking
// socket: the request read until its header block ends, the answer sent, a
// lingering close. The service loop polls many connections at once, so a
// silent or slow client costs only itself. What the request means is
// http_request's business.
#pragma once

#include <chrono>
#include <string>

#include "kelvomar.h"
#include "platform/net.h"
#include "server/http_origin.h"
#include "server/http_parse.h"

constexpr int HTTP_HEADER_BYTES = 512;

// How long each phase of a connection may last: receiving the request,
// sending the answer, and the lingering close afterwards.
constexpr int HTTP_CONNECTION_WAIT_MS = 5000;
// At most this much of what a client sends beyond its request is read and
// discarded before the connection is closed.
constexpr int HTTP_DISCARD_LIMIT_BYTES = 1 << 20;

using HttpClock = std::chrono::steady_clock;

enum class HttpPhase { Reading, Writing, Lingering, Closed };

struct HttpConnection {
    NetSocket socket;
    HttpPhase phase = HttpPhase::Closed;  // a new slot holds no connection
    HttpClock::time_point deadline;       // of the current phase
    char bytes[HTTP_REQUEST_BYTES];       // the request as received so far
    int received;
    char answer[HTTP_HEADER_BYTES + HTTP_FILE_NAME_BYTES];
    int answer_length;
    int answer_sent;
    int discarded;
    bool stop;  // the answer asks the service to stop once it is sent
    // A request with a body (POST /speak): its bytes so far, and how many
    // the header block announced; reading goes on until they are all here.
    bool reading_body;
    long long body_length;
    std::string body;
};

// Starts serving an accepted, non-blocking socket: the request is awaited.
void http_connection_open(HttpConnection& c, NetSocket s, HttpClock::time_point now);

// What the connection waits for in its phase.
bool http_connection_wants_read(const HttpConnection& c);
bool http_connection_wants_write(const HttpConnection& c);

// What the connections of one service share: scratch space for answering a
// request, and the names the service answers to.
struct HttpService {
    HttpRequest request;
    HttpHostPolicy hosts;
    // The voice "/speak" answers with; null (tts_start_server) leaves the
    // route out, so that it answers 404 as any unknown path.
    kelvomar_voice* voice = nullptr;
};

// Goes on as far as the socket allows without waiting. A request that is
// complete is answered here, its synthesis included, on the calling thread;
// "/speak" streams its audio here too, waiting (bounded) on this socket alone.
// Returns true once the answer to a "/shutdown" has been sent (once per
// connection).
bool http_connection_step(HttpConnection& c, HttpService& service, HttpClock::time_point now);

// For a connection whose deadline has passed: a request that came in part is
// answered as it is; anything else is closed.
bool http_connection_expire(HttpConnection& c, HttpService& service, HttpClock::time_point now);

// Closes the socket, if it is still open.
void http_connection_close(HttpConnection& c);

// Serves one connection to its end on its own, waiting on it alone (the
// fuzzer's driver). Closes the socket. True when the request asked the
// service to stop.
bool http_connection_serve(NetSocket s, const HttpHostPolicy& hosts = HttpHostPolicy());
