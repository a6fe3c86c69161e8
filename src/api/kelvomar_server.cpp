// The exported service entry (kelvomar_server_*): a host's own service with
// the voices it loaded, beside the process-wide one of tts_start_server.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "api/params.h"
#include "base/ipv4.h"
#include "kelvomar.h"
#include "log/status.h"
#include "server/http_server.h"

// Lets a host run its own HTTP service over voices it loaded. Start merges and checks the
// parameters, copies the strings and the voice list into one heap object, then opens the listener
// and the wake pair. Run hands both to server_serve, while stop and drain change an atomic flag
// and send a byte to wake the loop. The same bounds the host can query are the ones start
// enforces. Start comes first and free last, once run has returned and no other call can still use
// the handle.
struct kelvomar_server {
    // Holds raw pointers to the lists, the atomics and the wake sockets' values of this same
    // object, so the object must stay at its address and those vectors must not change after the
    // start.
    ServerOptions options;
    // The caller's strings and voice list are copied: it may free them once
    // the service started.
    std::vector<std::string> allowed_names;
    std::vector<const char*> allowed;
    std::vector<kelvomar_voice*> voices;
    // Start opens it; while it is NET_INVALID_SOCKET, run refuses to serve.
    NetSocket listener = NET_INVALID_SOCKET;
    // Cleared by a stop, also one asked before the run, which then ends at
    // once; set again when a run ends, for the next. drain is set once, by
    // the first kelvomar_server_drain.
    std::atomic<int> running{1};
    std::atomic<int> drain{0};
    std::atomic<unsigned long> turns{0};
    // The pair whose byte wakes the loop for a stop or a drain.
    NetSocket wake[2] = {NET_INVALID_SOCKET, NET_INVALID_SOCKET};
    int port = 0;
};

namespace {

// Sets the limits, in the struct's order.
void set_limits(kelvomar_server_params* p, int workers, int queue_length, double max_audio_seconds,
                size_t max_body_bytes, int write_stall_ms, int connection_ms, int drain_ms) {
    // Five of the seven limits are int, so two passed in the wrong order would still compile; each
    // call must keep to this order.
    p->workers = workers;
    p->queue_length = queue_length;
    p->max_audio_seconds = max_audio_seconds;
    p->max_body_bytes = max_body_bytes;
    p->write_stall_ms = write_stall_ms;
    p->connection_ms = connection_ms;
    p->drain_ms = drain_ms;
}

}  // namespace

extern "C" TTS_API void kelvomar_server_params_default(kelvomar_server_params* params) {
    if (params == nullptr) return;
    *params = kelvomar_server_params{};
    // Set after the value-initialisation, which leaves it 0, a size params_merge refuses.
    params->struct_size = sizeof *params;
    // The defaults come from HttpLimits itself, so the interface and the HTTP code cannot drift
    // apart; only the drain time has its own constant.
    const HttpLimits l;
    set_limits(params, l.workers, l.queue_length, l.max_audio_seconds, l.max_body_bytes,
               l.write_stall_ms, l.connection_ms, SERVER_DRAIN_MS);
}

extern "C" TTS_API void kelvomar_server_params_bounds(kelvomar_server_params* low,
                                                      kelvomar_server_params* high) {
    // Either pointer may be NULL. The defaults go in first so that struct_size and the fields that
    // are no limits hold usable values too.
    if (low != nullptr) {
        kelvomar_server_params_default(low);
        // Workers, queue length and drain time may be 0, the other four must be at least 1:
        // drain_ms 0 passes, write_stall_ms 0 is refused.
        set_limits(low, 0, 0, 1, 1, 1, 1, 0);
    }
    if (high != nullptr) {
        kelvomar_server_params_default(high);
        set_limits(high, KELVOMAR_SERVER_WORKERS_MAX, KELVOMAR_SERVER_QUEUE_MAX,
                   KELVOMAR_SERVER_AUDIO_SECONDS_MAX, KELVOMAR_SERVER_BODY_BYTES_MAX,
                   KELVOMAR_SERVER_STALL_MS_MAX, KELVOMAR_SERVER_CONNECTION_MS_MAX,
                   KELVOMAR_SERVER_DRAIN_MS_MAX);
    }
}

namespace {

// KELVOMAR_OK, or KELVOMAR_ERR_ARGUMENT naming the first limit outside its bounds.
int check_limits(const kelvomar_server_params& p) {
    kelvomar_server_params low, high;
    kelvomar_server_params_bounds(&low, &high);
    struct Limit {
        const char* name;
        // A double holds each int exactly, so one loop can compare int, size_t and double limits.
        double value, low, high;
    };
    // The casts are needed: an int or size_t variable inside the braces would be a narrowing
    // conversion, which does not compile.
    auto limit = [](const char* name, auto value, auto lo, auto hi) {
        return Limit{name, static_cast<double>(value), static_cast<double>(lo),
                     static_cast<double>(hi)};
    };
    const Limit limits[] = {
        limit("workers", p.workers, low.workers, high.workers),
        limit("queue_length", p.queue_length, low.queue_length, high.queue_length),
        limit("max_audio_seconds", p.max_audio_seconds, low.max_audio_seconds,
              high.max_audio_seconds),
        limit("max_body_bytes", p.max_body_bytes, low.max_body_bytes, high.max_body_bytes),
        limit("write_stall_ms", p.write_stall_ms, low.write_stall_ms, high.write_stall_ms),
        limit("connection_ms", p.connection_ms, low.connection_ms, high.connection_ms),
        limit("drain_ms", p.drain_ms, low.drain_ms, high.drain_ms),
    };
    for (const Limit& l : limits) {
        // Comparisons with NaN are false, so the negated range test refuses it; "value < low ||
        // value > high" would let it through.
        if (!(l.value >= l.low && l.value <= l.high))  // NaN too
            return status_fail(KELVOMAR_ERR_ARGUMENT,
                               "server start: %s %.15g is not %.15g to %.15g", l.name, l.value,
                               l.low, l.high);
    }
    return KELVOMAR_OK;
}

}  // namespace

extern "C" TTS_API int kelvomar_server_start(const kelvomar_server_params* given,
                                             kelvomar_server** out) {
    // Cleared before the first check, so a failed start leaves no stale handle with the caller,
    // even when given is NULL.
    if (out != nullptr) *out = nullptr;
    if (given == nullptr || out == nullptr)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: no params or no out");
    kelvomar_server_params p;
    // The defaults must be in place before the merge, which overwrites just the bytes the caller's
    // struct_size covers.
    kelvomar_server_params_default(&p);
    if (!params_merge(given, &p))
        return status_fail(KELVOMAR_ERR_ARGUMENT,
                           "server start: struct_size %llu is not one of this library's",
                           static_cast<unsigned long long>(given->struct_size));
    if (p.voices == nullptr || p.voice_count < 1)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: no voice to serve");
    for (int i = 0; i < p.voice_count; ++i) {
        if (p.voices[i] == nullptr)
            return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: voice %d is NULL", i);
    }
    if (p.port < 0 || p.port > 65535)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: port %d is not 0 to 65535",
                           p.port);
    // A NULL list is fine with a count of 0.
    if (p.allowed_host_count < 0 || (p.allowed_host_count > 0 && p.allowed_hosts == nullptr))
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: allowed_hosts do not match");
    const int limits = check_limits(p);
    if (limits != KELVOMAR_OK) return limits;
    // Stays loopback unless the caller names an address, so a wider reach has to be asked for.
    uint32_t address = NET_LOOPBACK_ADDRESS;
    if (p.address != nullptr && ipv4_parse(p.address, &address) != 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server start: \"%.64s\" is not an IPv4 address",
                           p.address);

    // The checks above own nothing and can simply return; from here on a failure must also delete
    // s.
    kelvomar_server* s = new (std::nothrow) kelvomar_server;
    if (s == nullptr) return status_fail(KELVOMAR_ERR_NO_MEMORY, "server start: out of memory");
    for (int i = 0; i < p.allowed_host_count; ++i) {
        if (p.allowed_hosts[i] != nullptr) s->allowed_names.emplace_back(p.allowed_hosts[i]);
    }
    // A second pass, once allowed_names has its final size: growing that vector may move its
    // strings and leave earlier c_str() pointers dangling.
    for (const std::string& name : s->allowed_names) s->allowed.push_back(name.c_str());
    // Copies the pointers, not the voices: they stay the host's, must outlive the service, and are
    // not released by kelvomar_server_free.
    s->voices.assign(p.voices, p.voices + p.voice_count);
    s->options.address = address;
    s->options.port = p.port;
    s->options.allowed_hosts = s->allowed.data();
    // Counted from the copy, since NULL entries were skipped: {"a", NULL, "b"} gives 2, not 3.
    s->options.allowed_host_count = static_cast<int>(s->allowed.size());
    s->options.voices = s->voices.data();
    s->options.voice_count = static_cast<int>(s->voices.size());
    s->options.limits.workers = p.workers;
    s->options.limits.queue_length = p.queue_length;
    s->options.limits.max_audio_seconds = p.max_audio_seconds;
    s->options.limits.max_body_bytes = p.max_body_bytes;
    s->options.limits.write_stall_ms = p.write_stall_ms;
    s->options.limits.connection_ms = p.connection_ms;
    s->options.log_texts = p.log_texts != 0;
    s->options.drain = &s->drain;
    s->options.drain_ms = p.drain_ms;
    s->options.turns = &s->turns;
    s->options.on_listening = p.on_listening;
    s->options.context = p.user;

    const ServerListenResult listened = server_listen(s->options, &s->listener);
    if (listened != ServerListenResult::Listening) {
        char text[IPV4_TEXT_BYTES];
        ipv4_format(address, text);
        delete s;
        // A failed bind is reported as KELVOMAR_ERR_FILE, any other listen failure as
        // KELVOMAR_ERR_ARGUMENT.
        return status_fail(
            listened == ServerListenResult::NoBind ? KELVOMAR_ERR_FILE : KELVOMAR_ERR_ARGUMENT,
            "server start: cannot listen on %s:%d", text, p.port);
    }
    // The listener is open by now, so a failure here closes it before the object goes.
    if (net_wake_pair(s->wake) != 0) {
        server_close(s->listener);
        delete s;
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "server start: no socket pair to wake it");
    }
    s->options.wake_read = s->wake[0];
    s->options.wake_send = s->wake[1];
    // Asked of the socket, since port 0 lets the system choose: if it picks 50000, both port
    // fields become 50000.
    s->port = net_local_port(s->listener);
    // The lines and the callback name the port that listens, not the 0 asked.
    s->options.port = s->port;
    *out = s;
    return KELVOMAR_OK;
}

extern "C" TTS_API int kelvomar_server_port(const kelvomar_server* server) {
    return server == nullptr ? 0 : server->port;
}

extern "C" TTS_API unsigned long kelvomar_server_turns(const kelvomar_server* server) {
    // Relaxed is enough: the count is read on its own and orders no other memory.
    return server == nullptr ? 0 : server->turns.load(std::memory_order_relaxed);
}

extern "C" TTS_API int kelvomar_server_run(kelvomar_server* server) {
    if (server == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "server run: no service");
    if (server->listener == NET_INVALID_SOCKET)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "server run: the service was drained");
    // After a stop made before the run, running is 0: serving is skipped, the flag is set again
    // below, and the call returns KELVOMAR_OK. The next run then serves.
    if (server->running.load() != 0)
        server_serve(server->listener, server->options, server->running, false);
    server->running.store(1);
    return KELVOMAR_OK;
}

namespace {

// One byte for the loop to see a change at once. From a signal handler too:
// a store, a send, and errno kept for the code the signal interrupted.
void wake_run(const kelvomar_server& s) {
    const int saved = errno;
    net_send(s.wake[1], "w", 1);
    errno = saved;
}

}  // namespace

extern "C" TTS_API void kelvomar_server_stop(kelvomar_server* server) {
    if (server == nullptr) return;
    // The flag goes before the byte: a loop woken first could still read 1 and go back to waiting.
    server->running.store(0);
    wake_run(*server);
}

extern "C" TTS_API void kelvomar_server_drain(kelvomar_server* server) {
    if (server == nullptr) return;
    // Same order as in a stop, but no function here sets drain back to 0, so it is final for this
    // service.
    server->drain.store(1);
    wake_run(*server);
}

// Must not overlap a run, stop or drain on the same handle, as it closes their sockets and deletes
// their flags.
extern "C" TTS_API void kelvomar_server_free(kelvomar_server* server) {
    if (server == nullptr) return;
    // The pair first: closing the listener ends the use of the sockets.
    net_close(server->wake[0]);
    net_close(server->wake[1]);
    server_close(server->listener);
    delete server;
}
