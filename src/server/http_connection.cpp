// One connection's I/O: the bounded receive, the one parse of its header
// block, the answer's bytes (fixed, or streamed by a worker through the
// exchange) and the lingering close. What a route answers is the route's.
#include "server/http_connection.h"

#include <cstring>
#include <utility>

#include "server/access_log.h"
#include "server/http_service.h"
#include "server/ops_routes.h"

namespace {

HttpClock::time_point phase_deadline(HttpClock::time_point now) {
    return now + std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS);
}

// The worker's part is over: the stream no longer counts.
void end_stream(HttpConnection& c) {
    c.exchange.reset();
    if (c.streams != nullptr) c.streams->fetch_sub(1);
    c.streams = nullptr;
}

const char* method_name(unsigned method) {
    switch (method) {
        case HTTP_GET:
            return "GET";
        case HTTP_POST:
            return "POST";
        case HTTP_HEAD:
            return "HEAD";
        case HTTP_OPTIONS:
            return "OPTIONS";
        default:
            return "-";
    }
}

// Once the answer of a request to the public service has gone (or the
// connection closed after part of it): its log line and its figures, before
// the client can ask again. The seven functions' service keeps its own lines.
void tell(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    const bool done = c.phase == HttpPhase::Lingering || c.phase == HttpPhase::Closed;
    if (!done || c.told || c.status == 0 || service.legacy) return;
    c.told = true;
    const double seconds = std::chrono::duration<double>(now - c.opened).count();
    const char* route = c.route != nullptr ? c.route->path : "-";
    access_log({c.client, method_name(c.parsed.method), route, c.status, seconds, c.bytes_sent});
    metrics_record_request(service.metrics, route, c.status, seconds);
}

void start_lingering(HttpConnection& c, HttpClock::time_point now) {
    net_shutdown_send(c.socket);
    c.phase = HttpPhase::Lingering;
    c.discarded = 0;
    c.deadline = phase_deadline(now);
}

// Moves on to sending a fixed answer.
void send_answer(HttpConnection& c, std::string answer, bool stop, HttpClock::time_point now) {
    c.answer = std::move(answer);
    c.answer_sent = 0;
    c.stop = stop;
    c.phase = HttpPhase::Writing;
    c.deadline = phase_deadline(now);
}

void send_reply(HttpConnection& c, const HttpReply& r, HttpClock::time_point now) {
    c.status = r.status;
    send_answer(c, http_format_answer(r.status, r.content_type, r.body, r.extra_headers), r.stop,
                now);
}

// The service's own refusal of a request, in its route's shape when it has
// one.
HttpReply refusal(const HttpConnection& c, int status, const char* plain) {
    if (c.route != nullptr && c.route->refuse != nullptr) return c.route->refuse(status);
    return http_reply(status, plain);
}

void refuse(HttpConnection& c, int status, const char* plain, HttpClock::time_point now) {
    send_reply(c, refusal(c, status, plain), now);
}

// Hands the route's work to a worker, or answers 503 when none will take it.
void start_work(HttpConnection& c, HttpService& service, HttpReply& r, HttpClock::time_point now) {
    c.exchange = std::make_shared<HttpExchange>();
    c.exchange->wake = service.wake;
    // The same 503 whether the queue is full now or the pool stops before
    // the job began (a drain).
    HttpReply busy = refusal(c, 503, "Service Unavailable");
    busy.extra_headers += "Retry-After: " + std::to_string(HTTP_RETRY_AFTER_SECONDS) + "\r\n";
    HttpJob job{c.exchange, std::move(r.work), [busy](HttpExchange& x) {
                    http_exchange_answer(x, busy.status, busy.content_type, busy.body,
                                         busy.extra_headers);
                }};
    if (!http_workers_submit(service.workers, std::move(job))) {
        c.exchange.reset();
        send_reply(c, busy, now);
        return;
    }
    c.phase = HttpPhase::Working;
    c.streams = &service.active_streams;
    c.streams->fetch_add(1);
    c.progress = now;
    c.taken = 0;
    c.had_pending = false;
    c.peer_done = false;
}

// Dispatches the parsed request and moves on to its answer.
void answer_request(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    const HttpCall call{service, c.request, c.parsed, c.body, c.client};
    HttpReply r = http_dispatch(call);
    if (c.parsed.method == HTTP_HEAD && (r.status != 0 || r.work) && !service.legacy) {
        // Only the header block; a stream is not made to be thrown away.
        c.status = r.work ? 200 : r.status;
        send_answer(c, ops_head_answer(r), false, now);
    } else if (r.work) {
        start_work(c, service, r, now);
    } else if (r.status == 0) {
        http_connection_close(c);
    } else {
        send_reply(c, r, now);
    }
}

// The header block has ended at header_end (or never will, -1): parse it,
// once, and either answer or go on to read a POST's body.
void header_block_read(HttpConnection& c, HttpService& service, int header_end, bool timed_out,
                       HttpClock::time_point now) {
    long long length = 0;
    const int known =
        header_end < 0 ? -1 : http_content_length(c.request.bytes, header_end, &length);
    // What came after the header block is the body's start; the parse ends
    // the request text at the block's end.
    if (header_end > 0)
        c.body.assign(c.request.bytes + header_end, static_cast<size_t>(c.received - header_end));
    c.request.bytes[header_end < 0 ? c.received : header_end] = '\0';
    c.parsed = http_request_parse(c.request);
    c.route = http_route_find(service, c.parsed.path);
    const bool legacy_route = c.route != nullptr && (c.route->flags & HTTP_ROUTE_LEGACY) != 0;
    // Only the seven functions' own routes are answered from a request cut
    // short, as they always were; anything else would be spoken from a
    // request that may lack its options.
    if (header_end < 0 && c.parsed.path != nullptr && c.route != nullptr && !legacy_route) {
        send_reply(c,
                   timed_out ? http_reply(408, "Request Timeout") : http_reply(400, "Bad Request"),
                   now);
        return;
    }
    const bool body_route = c.route != nullptr && c.parsed.method == HTTP_POST &&
                            (c.route->methods & HTTP_POST) != 0 && !c.parsed.headers.malformed;
    if (!body_route) {
        c.body.clear();
        answer_request(c, service, now);
        return;
    }
    // A Host the service does not answer to is refused before the body is
    // read, as every other request is before anything is done.
    if (!http_host_allowed(c.parsed.headers, service.hosts)) {
        send_reply(c, http_reply(403, "Forbidden"), now);
        return;
    }
    if (known < 0) return refuse(c, 400, "Bad Request", now);
    if (known == 0) return refuse(c, 411, "Length Required", now);
    if (length > static_cast<long long>(service.limits.max_body_bytes))
        return refuse(c, 413, "Payload Too Large", now);
    if (static_cast<long long>(c.body.size()) > length) c.body.resize(static_cast<size_t>(length));
    c.body_length = length;
    if (static_cast<long long>(c.body.size()) == length) {
        answer_request(c, service, now);
        return;
    }
    c.reading_body = true;
    c.deadline = phase_deadline(now);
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
            refuse(c, 400, "Bad Request", now);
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
        const int n = net_recv(c.socket, c.request.bytes + c.received, room);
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
        const int end = http_header_end(c.request.bytes + from, c.received - from);
        if (n == 0 || c.received == HTTP_REQUEST_BYTES - 1 || end > 0) {
            header_block_read(c, service, end > 0 ? from + end : -1, false, now);
            if (c.phase == HttpPhase::Reading && c.reading_body) read_body(c, service, now);
            return;
        }
    }
}

// Sends what is left of a fixed answer. True when all of it has gone.
bool write_answer(HttpConnection& c) {
    while (c.answer_sent < c.answer.size()) {
        const size_t left = c.answer.size() - c.answer_sent;
        const int n = net_send(c.socket, c.answer.data() + c.answer_sent,
                               left > (1u << 20) ? (1 << 20) : static_cast<int>(left));
        if (n == NET_WOULD_BLOCK) return false;
        if (n <= 0) {
            http_connection_close(c);
            return false;
        }
        c.answer_sent += static_cast<size_t>(n);
        c.bytes_sent += n;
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

// Whether the client has taken bytes out of the socket's send queue since
// progress was last seen. A stream that fills the kernel's buffers can send
// again only once a good part of them is taken, seconds later for a client
// that reads at the pace it plays: it is taking its answer all the while.
bool took_more(HttpConnection& c) {
    const long long unsent = net_unsent_bytes(c.socket);
    if (unsent < 0) return false;
    const long long taken = c.bytes_sent - unsent;
    if (taken <= c.taken) return false;
    c.taken = taken;
    return true;
}

// While a worker answers: what the client sends is discarded (its end of
// sending noted, a failure ends the stream), the stream's bytes are sent as
// the socket takes them, and the worker's end is acted on.
void work_step(HttpConnection& c, HttpClock::time_point now) {
    HttpExchange& x = *c.exchange;
    char sink[4096];
    while (!c.peer_done) {
        const int n = net_recv(c.socket, sink, static_cast<int>(sizeof sink));
        if (n == NET_WOULD_BLOCK) break;
        if (n == 0) {
            c.peer_done = true;  // a half close: the client may still read
            break;
        }
        c.discarded += n > 0 ? n : 0;
        if (n < 0 || c.discarded > HTTP_DISCARD_LIMIT_BYTES) {
            http_connection_close(c);
            return;
        }
    }
    const int sent = http_exchange_send(x, c.socket);
    if (sent > 0) {
        c.bytes_sent += sent;
        c.status = 200;  // a stream's bytes begin with its status line
    }
    if (sent < 0) {
        http_connection_close(c);  // gone: the worker stops at its next sentence
        return;
    }
    // What waits and how the work ended, read together: read apart, a worker
    // could add its last bytes and end the stream in between, and a cut
    // would close the socket on bytes never sent (half a chunk).
    bool pending;
    HttpExchangeEnd end;
    int status;
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        pending = x.sent < x.pending.size();
        end = x.end;
        status = x.status;
    }
    // The stall counts from the moment bytes wait, not from the last ones.
    if (sent > 0 || (pending && !c.had_pending)) {
        c.progress = now;
        took_more(c);
    }
    c.had_pending = pending;
    if (pending) return;

    if (end == HttpExchangeEnd::Answer) {
        c.status = status;
        send_answer(c, http_format_answer(status, x.content_type, x.body, x.extra_headers), false,
                    now);
        end_stream(c);
    } else if (end == HttpExchangeEnd::Complete) {
        end_stream(c);
        start_lingering(c, now);
    } else if (end == HttpExchangeEnd::Cut) {
        http_connection_close(c);  // the client sees no last chunk
    }
}

// One pass of the connection's phases, as far as the socket allows.
bool step(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    if (c.phase == HttpPhase::Reading) read_request(c, service, now);
    // A connection's whole time holds even for a client that keeps reading.
    if (c.phase == HttpPhase::Working &&
        now - c.opened >= std::chrono::milliseconds(service.limits.connection_ms)) {
        http_connection_close(c);
        return false;
    }
    if (c.phase == HttpPhase::Working) work_step(c, now);
    if (c.phase == HttpPhase::Writing) {
        if (!write_answer(c)) return false;
        start_lingering(c, now);
        if (c.stop) {
            c.stop = false;
            discard_rest(c);
            return true;
        }
    }
    if (c.phase == HttpPhase::Lingering) discard_rest(c);
    return false;
}

}  // namespace

void http_connection_open(HttpConnection& c, NetSocket s, HttpClock::time_point now) {
    c.socket = s;
    c.phase = HttpPhase::Reading;
    c.opened = now;
    c.deadline = phase_deadline(now);
    net_peer_text(s, c.client);
    c.received = 0;
    c.route = nullptr;
    c.reading_body = false;
    c.body_length = 0;
    c.body.clear();
    c.exchange.reset();
    c.answer.clear();
    c.answer_sent = 0;
    c.discarded = 0;
    c.stop = false;
    c.status = 0;
    c.bytes_sent = 0;
    c.told = false;
    c.streams = nullptr;
}

bool http_connection_wants_read(const HttpConnection& c) {
    return c.phase == HttpPhase::Reading || c.phase == HttpPhase::Lingering ||
           (c.phase == HttpPhase::Working && !c.peer_done);
}

bool http_connection_wants_write(const HttpConnection& c) {
    return c.phase == HttpPhase::Writing ||
           (c.phase == HttpPhase::Working && http_exchange_has_pending(*c.exchange));
}

HttpClock::time_point http_connection_deadline(const HttpConnection& c, const HttpService& s) {
    if (c.phase != HttpPhase::Working) return c.deadline;
    HttpClock::time_point t = c.opened + std::chrono::milliseconds(s.limits.connection_ms);
    if (c.had_pending) {
        const HttpClock::time_point stall =
            c.progress + std::chrono::milliseconds(s.limits.write_stall_ms);
        if (stall < t) t = stall;
    }
    return t;
}

bool http_connection_under_way(const HttpConnection& c) {
    return c.phase == HttpPhase::Working || c.phase == HttpPhase::Writing ||
           (c.phase == HttpPhase::Reading && c.received > 0);
}

bool http_connection_step(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    const bool stop = step(c, service, now);
    tell(c, service, HttpClock::now());
    return stop;
}

bool http_connection_expire(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    if (c.phase == HttpPhase::Reading && c.reading_body) {
        // The body did not come in time: its text would be cut.
        c.reading_body = false;
        refuse(c, 408, "Request Timeout", now);
        return http_connection_step(c, service, now);
    }
    if (c.phase == HttpPhase::Reading && c.received > 0) {
        header_block_read(c, service, -1, true, now);
        return http_connection_step(c, service, now);
    }
    // A stream whose client stalled, or a connection past its whole time.
    if (c.phase == HttpPhase::Working && c.had_pending &&
        now - c.opened < std::chrono::milliseconds(service.limits.connection_ms) && took_more(c)) {
        c.progress = now;
        return false;
    }
    http_connection_close(c);
    tell(c, service, now);
    return false;
}

void http_connection_close(HttpConnection& c) {
    if (c.exchange) {
        http_exchange_cancel(*c.exchange);
        end_stream(c);
    }
    if (c.phase != HttpPhase::Closed) net_close(c.socket);
    c.phase = HttpPhase::Closed;
}

void http_connection_abandon(HttpConnection& c, HttpService& service, HttpClock::time_point now) {
    http_connection_close(c);
    tell(c, service, now);
}

bool http_connection_serve(NetSocket s, bool legacy, const HttpHostPolicy& hosts) {
    std::unique_ptr<HttpConnection> c(new HttpConnection);
    std::unique_ptr<HttpService> service(new HttpService);
    service->hosts = hosts;
    service->legacy = legacy;
    if (net_set_nonblocking(s) != 0 || !http_workers_start(service->workers, 1, 0)) {
        net_close(s);
        return false;
    }
    bool stop = false;
    http_connection_open(*c, s, HttpClock::now());
    stop = http_connection_step(*c, *service, HttpClock::now());
    // Each pass either moves the connection on or lets its deadline come
    // nearer; a worker's answer is looked for every few milliseconds.
    while (c->phase != HttpPhase::Closed) {
        const HttpClock::time_point started = HttpClock::now();
        const HttpClock::time_point deadline = http_connection_deadline(*c, *service);
        NetPollEntry e{c->socket,
                       http_connection_wants_read(*c),
                       http_connection_wants_write(*c),
                       false,
                       false,
                       false};
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - started).count();
        const int cap = c->phase == HttpPhase::Working ? 5 : HTTP_CONNECTION_WAIT_MS;
        const int wait = left <= 0 ? 0 : (left + 1 < cap ? static_cast<int>(left) + 1 : cap);
        if (net_poll(&e, 1, wait) < 0) {
            http_connection_close(*c);
        } else if (e.readable || e.writable || c->phase == HttpPhase::Working) {
            stop = http_connection_step(*c, *service, HttpClock::now()) || stop;
        }
        if (c->phase != HttpPhase::Closed && !e.readable && !e.writable &&
            http_connection_deadline(*c, *service) <= started) {
            stop = http_connection_expire(*c, *service, HttpClock::now()) || stop;
        }
    }
    http_workers_stop(service->workers);
    return stop;
}
