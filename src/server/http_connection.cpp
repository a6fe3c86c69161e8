// One connection's I/O: the bounded receive, the answer's bytes and the
// lingering close. What the request means is decided in http_request.
#include "server/http_connection.h"

#include <cstdio>
#include <cstring>

#include "server/http_request.h"
#include "server/http_speech.h"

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

void start_lingering(HttpConnection& c, HttpClock::time_point now);

// Moves on to sending status and body.
void send_answer(HttpConnection& c, int status, const char* body, bool stop,
                 HttpClock::time_point now) {
    c.answer_length = format_answer(c.answer, static_cast<int>(sizeof c.answer), status, body);
    c.answer_sent = 0;
    c.stop = stop;
    c.phase = HttpPhase::Writing;
    // The synthesis may have taken a while: the sending gets its own time.
    c.deadline = phase_deadline(HttpClock::now() > now ? HttpClock::now() : now);
}

// "/speak": the audio streamed on this socket, or a status when the request
// is refused before anything was sent.
void answer_speech(HttpConnection& c, kelvomar_voice* voice, const HttpAnswer& a,
                   HttpClock::time_point now) {
    HttpSpeech speech;
    const char* error = nullptr;
    const int refused =
        http_speech_read(a.speak_query, a.speak_post ? &c.body : nullptr, &speech, &error);
    if (refused != 0) {
        send_answer(c, refused, error, false, now);
        return;
    }
    const HttpSpeechResult r = http_speech_stream(c.socket, voice, speech);
    if (r.status == 0) {
        start_lingering(c, HttpClock::now());
    } else if (r.status < 0) {
        http_connection_close(c);  // cut: the client sees no last chunk
    } else {
        send_answer(c, r.status, r.body.c_str(), false, now);
    }
}

// Interprets what was received and moves on to sending the answer.
void answer_request(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    HttpRequest& request = service.request;
    std::memcpy(request.bytes, c.bytes, static_cast<size_t>(c.received));
    request.bytes[c.received] = '\0';
    const HttpAnswer a = http_request_interpret(request, service.hosts, service.voice != nullptr);
    if (a.status == 0) {
        http_connection_close(c);
        return;
    }
    if (a.speak) {
        answer_speech(c, service.voice, a, now);
        return;
    }
    send_answer(c, a.status, a.body, a.stop, now);
}

// After the header block of a request with a body: how long the body is.
// True when reading goes on; false when the request was answered or refused.
bool begin_body(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    const int header_end = http_header_end(c.bytes, c.received);
    // A Host the service does not answer to is refused before the body is
    // read, as every other request is before anything is done.
    if (header_end > 0) {
        HttpRequest& request = service.request;
        std::memcpy(request.bytes, c.bytes, static_cast<size_t>(header_end));
        request.bytes[header_end] = '\0';
        if (!http_host_allowed(http_request_parse(request).headers, service.hosts)) {
            send_answer(c, 403, "Forbidden", false, now);
            return false;
        }
    }
    long long length = 0;
    const int known = header_end < 0 ? -1 : http_content_length(c.bytes, header_end, &length);
    if (known < 0) {
        send_answer(c, 400, "Bad Request", false, now);
        return false;
    }
    if (known == 0) {
        send_answer(c, 411, "Length Required", false, now);
        return false;
    }
    if (length > HTTP_SPEAK_TEXT_BYTES) {
        send_answer(c, 413, "Payload Too Large", false, now);
        return false;
    }
    const long long here = c.received - header_end;
    c.body.assign(c.bytes + header_end, static_cast<size_t>(here < length ? here : length));
    c.body_length = length;
    c.received = header_end;  // the request itself, without its body
    if (static_cast<long long>(c.body.size()) == length) {
        answer_request(c, service, now);
        return false;
    }
    c.reading_body = true;
    return true;
}

// Reads the rest of a body; answers once it is all here, and refuses a
// request whose client stopped sending before.
void read_body(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    char buf[4096];
    while (static_cast<long long>(c.body.size()) < c.body_length) {
        const long long left = c.body_length - static_cast<long long>(c.body.size());
        const int want = left < static_cast<long long>(sizeof buf) ? static_cast<int>(left)
                                                                   : static_cast<int>(sizeof buf);
        const int n = net_recv(c.socket, buf, want);
        if (n == NET_WOULD_BLOCK) return;
        if (n < 0) {
            http_connection_close(c);
            return;
        }
        if (n == 0) {
            c.reading_body = false;
            send_answer(c, 400, "Bad Request", false, now);
            return;
        }
        c.body.append(buf, static_cast<size_t>(n));
    }
    c.reading_body = false;
    answer_request(c, service, now);
}

void read_request(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    if (c.reading_body) {
        read_body(c, service, now);
        return;
    }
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
            if (!http_request_has_body(c.bytes)) {
                answer_request(c, service, now);
            } else if (begin_body(c, service, now)) {
                read_body(c, service, now);
            }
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
    c.reading_body = false;
    c.body_length = 0;
    c.body.clear();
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
    if (c.phase == HttpPhase::Reading && c.reading_body) {
        // The body did not come in time: its text would be cut.
        c.reading_body = false;
        send_answer(c, 400, "Bad Request", false, now);
        return http_connection_step(c, service, now);
    }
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
