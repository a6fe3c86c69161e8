// One connection's I/O: the bounded receive, the answer's bytes and the
// lingering close. What the request means is decided in http_request.
#include "server/http_connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "server/http_request.h"

namespace {

// Reads and discards what the peer still sends after our answer until it
// closes, bounded in bytes and time: closing with unread bytes would make the
// kernel reset the connection, and the client could lose the answer.
void discard_rest(NetSocket s) {
    using std::chrono::steady_clock;
    net_shutdown_send(s);
    const steady_clock::time_point deadline =
        steady_clock::now() + std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS);
    char sink[4096];
    int discarded = 0;
    while (discarded < HTTP_DISCARD_LIMIT_BYTES) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
                .count();
        if (left <= 0) break;
        net_set_receive_timeout_ms(s, static_cast<int>(left));
        int n = net_recv(s, sink, static_cast<int>(sizeof sink));
        if (n <= 0) break;
        discarded += n;
    }
}

}  // namespace

void http_send_response(NetSocket s, int status, const char* content_type, const char* body) {
    const int body_length = body ? static_cast<int>(std::strlen(body)) : 0;
    char header[HTTP_HEADER_BYTES];
    // "OK" whatever the status: kept for compatibility (docs/compatibility.md).
    std::snprintf(header, sizeof header,
                  "HTTP/1.1 %d OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                  "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n",
                  status, content_type, body_length);
    net_send(s, header, static_cast<int>(std::strlen(header)));
    if (body && body_length > 0) net_send(s, body, body_length);
}

bool http_connection_serve(NetSocket s) {
    // A silent or slow client may hold the service only this long.
    net_set_receive_timeout_ms(s, HTTP_CONNECTION_WAIT_MS);
    net_set_send_timeout_ms(s, HTTP_CONNECTION_WAIT_MS);

    HttpRequest request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    const int received = net_recv(s, request.bytes, HTTP_REQUEST_BYTES - 1);
    if (received <= 0) return false;  // closed, timed out or failed: no answer
    request.bytes[received] = '\0';

    const HttpAnswer a = http_request_interpret(request);
    http_send_response(s, a.status, "text/plain", a.body);
    discard_rest(s);
    return a.stop;
}
