// The HTTP service loop behind tts_start_server and kelvomar_server_run, and
// the stop of each.
#include "server/http_server.h"

#include <cstdio>
#include <memory>
#include <new>

#include "base/ipv4.h"
#include "log/log.h"
#include "server/http_connection.h"
#include "server/http_routes.h"
#include "server/http_service.h"

ServerState g_server = {NET_INVALID_SOCKET, {0}};

namespace {

// The connections being served: at most one fewer than a poll takes, so that
// the listener always has its place.
constexpr int SERVER_MAX_CONNECTIONS = NET_POLL_MAX - 1;

// Milliseconds from now to t, within [0, cap].
int wait_ms(HttpClock::time_point now, HttpClock::time_point t, int cap) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
    return ms <= 0 ? 0 : (ms < cap ? static_cast<int>(ms) : cap);
}

// A drain under way: since when the listener is closed, and until when the
// answers under way may go on.
struct Drain {
    bool on = false;
    HttpClock::time_point until;
};

// The drain's first steps: nothing new is accepted or queued, "/health" says
// so, and what waits for a worker is answered 503 now.
void begin_drain(Drain& d, NetSocket& listener, HttpService& service, int drain_ms) {
    d.on = true;
    d.until = HttpClock::now() + std::chrono::milliseconds(drain_ms);
    service.stopping.store(true);
    // Closed rather than left unpolled, so that a client is refused at once
    // instead of waiting in the backlog for an accept that never comes.
    net_close(listener);
    listener = NET_INVALID_SOCKET;
    http_workers_refuse_waiting(service.workers);
    log_line(KELVOMAR_LOG_INFO,
             "Server draining: no new connections, %d ms for the answers under way\n", drain_ms);
}

// The answers a drain's end cuts, for its line.
int under_way_count(const std::unique_ptr<HttpConnection>* slots, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += slots[i] && http_connection_under_way(*slots[i]) ? 1 : 0;
    return n;
}

// Serves until the running flag clears, or a drain has nothing left under
// way or reaches its end: accepts what is pending while there is room, and
// moves every connection on as far as its socket and its worker allow. A
// connection is given up only after a poll that began past its deadline
// found nothing for it. The loop only does I/O: every synthesis runs on the
// service's workers, which wake the loop through the wake pair, as a host's
// stop or drain does.
void serve_connections(NetSocket& listener, HttpService& service, std::atomic<int>& running,
                       const ServerOptions& options) {
    NetSocket own[2] = {NET_INVALID_SOCKET, NET_INVALID_SOCKET};
    NetSocket wake[2] = {options.wake_read, options.wake_send};
    if (wake[0] == NET_INVALID_SOCKET) {
        if (net_wake_pair(own) != 0) return;
        wake[0] = own[0];
        wake[1] = own[1];
    }
    service.wake = wake[1];
    // Slots are allocated when first needed and kept for the next connection.
    std::unique_ptr<HttpConnection> slots[SERVER_MAX_CONNECTIONS];
    int slot_of_entry[NET_POLL_MAX];
    NetPollEntry entries[NET_POLL_MAX];
    Drain drain;
    while (running.load() != 0) {
        if (options.turns != nullptr) options.turns->fetch_add(1, std::memory_order_relaxed);
        if (!drain.on && options.drain != nullptr && options.drain->load() != 0)
            begin_drain(drain, listener, service, options.drain_ms);
        const HttpClock::time_point started = HttpClock::now();
        if (drain.on && started >= drain.until) {
            log_line(KELVOMAR_LOG_WARNING, "Server drain time is over: %d under way cut\n",
                     under_way_count(slots, SERVER_MAX_CONNECTIONS));
            break;
        }
        // Without a host's wake-up (tts_start_server) a stop is seen within
        // a second.
        int timeout =
            drain.on ? wait_ms(started, drain.until, SERVER_ACCEPT_WAIT_MS) : SERVER_ACCEPT_WAIT_MS;
        int count = 2;
        int free_slot = -1;
        bool under_way = false;
        for (int i = 0; i < SERVER_MAX_CONNECTIONS; ++i) {
            HttpConnection* c = slots[i].get();
            if (c == nullptr || c->phase == HttpPhase::Closed) {
                if (free_slot < 0) free_slot = i;
                continue;
            }
            under_way = under_way || http_connection_under_way(*c);
            slot_of_entry[count] = i;
            entries[count++] = NetPollEntry{c->socket,
                                            http_connection_wants_read(*c),
                                            http_connection_wants_write(*c),
                                            false,
                                            false,
                                            false};
            timeout = wait_ms(started, http_connection_deadline(*c, service), timeout);
        }
        if (drain.on && !under_way) break;
        // A drained service keeps the entry, on a socket it asks nothing of.
        entries[0] = listener != NET_INVALID_SOCKET
                         ? NetPollEntry{listener, free_slot >= 0, false, false, false, false}
                         : NetPollEntry{wake[0], false, false, false, false, false};
        entries[1] = NetPollEntry{wake[0], true, false, false, false, false};
        if (net_poll(entries, count, timeout) < 0) continue;
        if (entries[1].readable) {
            char sink[256];
            while (net_recv(wake[0], sink, static_cast<int>(sizeof sink)) > 0) {
            }
        }

        bool stop = false;
        for (int e = 2; e < count; ++e) {
            HttpConnection& c = *slots[slot_of_entry[e]];
            // A worker's bytes or end may have come with the wake-up.
            if (entries[e].readable || entries[e].writable ||
                (entries[1].readable && c.phase == HttpPhase::Working)) {
                stop = http_connection_step(c, service, HttpClock::now()) || stop;
            }
            if (c.phase != HttpPhase::Closed && !entries[e].readable && !entries[e].writable &&
                http_connection_deadline(c, service) <= started) {
                stop = http_connection_expire(c, service, HttpClock::now()) || stop;
            }
        }

        // New connections, while there is room; most have sent their request
        // already, which is read at once rather than a poll later.
        const bool accepting = listener != NET_INVALID_SOCKET && entries[0].readable;
        for (int i = 0; accepting && !stop && i < SERVER_MAX_CONNECTIONS; ++i) {
            if (slots[i] && slots[i]->phase != HttpPhase::Closed) continue;
            if (!slots[i]) slots[i].reset(new (std::nothrow) HttpConnection);
            if (!slots[i]) break;
            const NetSocket client = net_accept(listener);
            if (client == NET_INVALID_SOCKET) break;  // none pending, or a failed one
            HttpConnection& c = *slots[i];
            http_connection_open(c, client, HttpClock::now());
            if (net_set_nonblocking(client) != 0) {
                http_connection_close(c);
                continue;
            }
            stop = http_connection_step(c, service, HttpClock::now());
        }
        if (stop) running.store(0);
    }
    // From here on "/health" says so, to anything still answered.
    service.stopping.store(true);
    // Streams are cut at their next sentence; a "/tts" under way ends first.
    for (const std::unique_ptr<HttpConnection>& c : slots) {
        if (c) http_connection_abandon(*c, service, HttpClock::now());
    }
    http_workers_stop(service.workers);
    if (own[0] != NET_INVALID_SOCKET) {
        net_close(own[0]);
        net_close(own[1]);
    }
}

}  // namespace

// A failed start closes its socket and ends its use of the sockets library.
static void server_abandon(NetSocket listener) {
    if (listener != NET_INVALID_SOCKET) net_close(listener);
    net_cleanup();
}

ServerListenResult server_listen(const ServerOptions& options, NetSocket* out) {
    net_startup();
    const NetSocket listener = net_tcp_socket();
    *out = listener;
    if (listener == NET_INVALID_SOCKET) {
        server_abandon(listener);
        return ServerListenResult::NoSocket;
    }
    net_set_reuse_address(listener);
    if (net_bind_ipv4(listener, static_cast<uint16_t>(options.port & 0xFFFF), options.address) !=
        0) {
        server_abandon(listener);
        *out = NET_INVALID_SOCKET;
        return ServerListenResult::NoBind;
    }
    if (net_set_nonblocking(listener) != 0 || net_listen(listener, SERVER_BACKLOG) != 0) {
        server_abandon(listener);
        *out = NET_INVALID_SOCKET;
        return ServerListenResult::NoListen;
    }
    return ServerListenResult::Listening;
}

void server_serve(NetSocket& listener, const ServerOptions& options, std::atomic<int>& running,
                  bool claim_running) {
    std::unique_ptr<HttpService> service(new (std::nothrow) HttpService);
    if (!service) return;
    service->voices.assign(options.voices, options.voices + options.voice_count);
    service->legacy = service->voices.empty();
    service->limits = options.limits;
    service->log_texts = options.log_texts;
    if (service->legacy) {
        // The process-wide voice makes one synthesis at a time anyway.
        service->limits.workers = 1;
    } else if (service->limits.workers <= 0) {
        service->limits.workers = http_workers_default(HTTP_BYTES_PER_RUN);
    }
    char address[IPV4_TEXT_BYTES];
    ipv4_format(options.address, address);
    log_line(KELVOMAR_LOG_INFO, "TTS server listening on http://%s:%d\n", address, options.port);
    log_line(KELVOMAR_LOG_INFO, "Endpoints: %s\n", http_route_list(*service).c_str());
    if (!http_workers_start(service->workers, service->limits.workers,
                            service->limits.queue_length)) {
        log_line(KELVOMAR_LOG_ERROR, "Server: no synthesis worker could be started\n");
        return;
    }
    if (claim_running) running.store(1);
    if (options.on_listening) options.on_listening(net_local_port(listener), options.context);

    // The names it answers to: on loopback only what this machine's clients
    // use, otherwise also this machine's name; and what the operator adds.
    char machine_name[NET_HOST_NAME_BYTES];
    service->hosts.loopback_only = (options.address >> 24) == 127;
    service->hosts.machine_name = net_host_name(machine_name) == 0 ? machine_name : nullptr;
    service->hosts.allowed = options.allowed_hosts;
    service->hosts.allowed_count = options.allowed_host_count;
    serve_connections(listener, *service, running, options);
    log_line(KELVOMAR_LOG_INFO, "Server stopped.\n");
}

void server_close(NetSocket listener) {
    if (listener != NET_INVALID_SOCKET) net_close(listener);
    net_cleanup();
}

int server_run_options(const ServerOptions& options) {
    NetSocket listener = NET_INVALID_SOCKET;
    const ServerListenResult listened = server_listen(options, &listener);
    g_server.listen_socket = listener;
    switch (listened) {
        case ServerListenResult::NoSocket:
            log_line(KELVOMAR_LOG_ERROR, "Failed to create socket\n");
            return -1;
        case ServerListenResult::NoBind:
            log_line(KELVOMAR_LOG_ERROR, "Failed to bind to port %d\n", options.port);
            return -1;
        case ServerListenResult::NoListen:
            log_line(KELVOMAR_LOG_ERROR, "Failed to listen\n");
            return -1;
        case ServerListenResult::Listening:
            break;
    }
    server_serve(listener, options, g_server.running, true);
    g_server.listen_socket = NET_INVALID_SOCKET;
    server_close(listener);
    return 0;
}

int server_run_on(int port, bool any_address, void (*on_listening)(int bound_port, void* context),
                  void* context) {
    ServerOptions options;
    options.address = any_address ? NET_ANY_ADDRESS : NET_LOOPBACK_ADDRESS;
    options.port = port;
    options.on_listening = on_listening;
    options.context = context;
    return server_run_options(options);
}

int server_run(int port) {
    return server_run_on(port, true, nullptr, nullptr);
}

void server_stop() {
    g_server.running.store(0);
}
