// One connection's I/O: the bounded receive, the answer's bytes and the
// lingering close. What the request means is decided in http_request.
#include "server/http_connection.h"

#include <cstdio>
#include <cstring>

#include "server/http_request.h"

namespace {

HttpClock::time_point phase_deadline(HttpClock::time_point now) {
    return now + std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS);
}

// Whether the header block has ended within the first `received` bytes: an
// empty line, ended by CRLF or by LF alone.
bool header_block_ended(const char* bytes, int received) {
    for (int i = 0; i + 1 < received; ++i) {
        if (bytes[i] != '\n') continue;
        if (bytes[i + 1] == '\n') return true;
        if (bytes[i + 1] == '\r' && i + 2 < received && bytes[i + 2] == '\n') return true;
    }
    return false;
}

// The header block and body of an answer, in one buffer.
int format_answer(char* out, int size, int status, const char* body) {
    const int body_length = static_cast<int>(std::strlen(body));
    // "OK" whatever the status: kept for compatibility (docs/compatibility.md).
    const int n = std::snprintf(out, static_cast<size_t>(size),
                                "HTTP/1.1 %d OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                "%d\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
                                "%s",
                                status, body_length, body);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// Interprets what was received and moves on to sending the answer.
void answer_request(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    HttpRequest& request = service.request;
    std::memcpy(request.bytes, c.bytes, static_cast<size_t>(c.received));
    request.bytes[c.received] = '\0';
    const HttpAnswer a = http_request_interpret(request, service.hosts);
    if (a.status == 0) {
        http_connection_close(c);
        return;
    }
    c.answer_length = format_answer(c.answer, static_cast<int>(sizeof c.answer), a.status, a.body);
    c.answer_sent = 0;
    c.stop = a.stop;
    c.phase = HttpPhase::Writing;
    // The synthesis may have taken a while: the sending gets its own time.
    c.deadline = phase_deadline(HttpClock::now() > now ? HttpClock::now() : now);
}

void read_request(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    for (;;) {
        const int room = HTTP_REQUEST_BYTES - 1 - c.received;
        const int n = net_recv(c.socket, c.bytes + c.received, room);
        if (n == NET_WOULD_BLOCK) return;
        if (n < 0 || (n == 0 && c.received == 0)) {
            http_connection_close(c);  // failed, or closed without a word: no answer
            return;
        }
        const int before = c.received;
        c.received += n;
        // The peer's end of sending, a full buffer or the end of the header
        // block: the request is as complete as it will be.
        const int from = before > 3 ? before - 3 : 0;
        if (n == 0 || c.received == HTTP_REQUEST_BYTES - 1 ||
            header_block_ended(c.bytes + from, c.received - from)) {
            answer_request(c, service, now);
            return;
        }
    }
}

void start_lingering(HttpConnection& c, HttpClock::time_point now) {
    net_shutdown_send(c.socket);
    c.phase = HttpPhase::Lingering;
    c.discarded = 0;
    c.deadline = phase_deadline(now);
}

// Sends what is left of the answer. True when all of it has gone.
bool write_answer(HttpConnection& c) {
    while (c.answer_sent < c.answer_length) {
        const int n = net_send(c.socket, c.answer + c.answer_sent, c.answer_length - c.answer_sent);
        if (n == NET_WOULD_BLOCK) return false;
        if (n <= 0) {
            http_connection_close(c);
            return false;
        }
        c.answer_sent += n;
    }
    return true;
}

// Reads and discards what the peer still sends after our answer until it
// closes, bounded in bytes and time: closing with unread bytes would make the
// kernel reset the connection, and the client could lose the answer.
void discard_rest(HttpConnection& c) {
    char sink[4096];
    while (c.discarded < HTTP_DISCARD_LIMIT_BYTES) {
        const int n = net_recv(c.socket, sink, static_cast<int>(sizeof sink));
        if (n == NET_WOULD_BLOCK) return;
        if (n <= 0) break;
        c.discarded += n;
    }
    http_connection_close(c);
}

}  // namespace

void http_connection_open(HttpConnection& c, NetSocket s, HttpClock::time_point now) {
    c.socket = s;
    c.phase = HttpPhase::Reading;
    c.deadline = phase_deadline(now);
    c.received = 0;
    c.answer_length = 0;
    c.answer_sent = 0;
    c.discarded = 0;
    c.stop = false;
}

bool http_connection_wants_read(const HttpConnection& c) {
    return c.phase == HttpPhase::Reading || c.phase == HttpPhase::Lingering;
}

bool http_connection_wants_write(const HttpConnection& c) {
    return c.phase == HttpPhase::Writing;
}

bool http_connection_step(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    if (c.phase == HttpPhase::Reading) read_request(c, service, now);
    if (c.phase == HttpPhase::Writing) {
        if (!write_answer(c)) return false;
        start_lingering(c, HttpClock::now());
        if (c.stop) {
            c.stop = false;
            discard_rest(c);
            return true;
        }
    }
    if (c.phase == HttpPhase::Lingering) discard_rest(c);
    return false;
}

bool http_connection_expire(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    if (c.phase == HttpPhase::Reading && c.received > 0) {
        answer_request(c, service, now);
        return http_connection_step(c, service, now);
    }
    http_connection_close(c);
    return false;
}

void http_connection_close(HttpConnection& c) {
    if (c.phase != HttpPhase::Closed) net_close(c.socket);
    c.phase = HttpPhase::Closed;
}

bool http_connection_serve(NetSocket s, const HttpHostPolicy& hosts) {
    HttpConnection c;
    HttpService service;
    service.hosts = hosts;
    bool stop = false;
    if (net_set_nonblocking(s) != 0) {
        net_close(s);
        return false;
    }
    http_connection_open(c, s, HttpClock::now());
    stop = http_connection_step(c, service, HttpClock::now());
    // Each pass either moves the connection on or lets its phase's deadline
    // come nearer: bounded by the three phases' waits.
    while (c.phase != HttpPhase::Closed) {
        const HttpClock::time_point started = HttpClock::now();
        NetPollEntry e{
            c.socket, http_connection_wants_read(c), http_connection_wants_write(c), false, false,
            false};
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - started).count();
        if (net_poll(&e, 1, left > 0 ? static_cast<int>(left) + 1 : 0) < 0) {
            http_connection_close(c);
        } else if (e.readable || e.writable) {
            stop = http_connection_step(c, service, HttpClock::now()) || stop;
        } else if (c.deadline <= started) {
            stop = http_connection_expire(c, service, HttpClock::now()) || stop;
        }
    }
    return stop;
}
