// The HTTP service loop: one listening socket and many connections polled at
// once, each with its own deadlines, on the calling thread; the syntheses on
// the service's workers.
#pragma once

#include <atomic>
#include <cstdint>

#include "kelvomar.h"
#include "platform/net.h"
#include "server/http_limits.h"

// tts_shutdown may store into `running` from another thread or from a signal
// handler, so it must be a lock-free atomic.
static_assert(std::atomic<int>::is_always_lock_free, "running must be lock-free");

struct ServerState {
    NetSocket listen_socket;   // NET_INVALID_SOCKET while no service runs
    std::atomic<int> running;  // the loop goes on while non-zero
};

extern ServerState g_server;

// Connections the kernel holds for us while a synthesis runs; the loop takes
// them all in as soon as it is free.
constexpr int SERVER_BACKLOG = 128;
constexpr int SERVER_ACCEPT_WAIT_MS = 1000;
// How long a drain lets the answers under way go on, unless told otherwise.
constexpr int SERVER_DRAIN_MS = 5000;

// Where and how a service listens.
struct ServerOptions {
    uint32_t address = NET_ANY_ADDRESS;  // IPv4, host byte order
    int port = 0;                        // its low 16 bits; 0 for a free port
    // Host names answered besides IP literals, loopback names and, unless the
    // address is a loopback one, this machine's name (server/http_origin.h).
    const char* const* allowed_hosts = nullptr;
    int allowed_host_count = 0;
    // The voices served, the first the default; none (tts_start_server)
    // leaves every route but the seven functions' four out.
    kelvomar_voice* const* voices = nullptr;
    int voice_count = 0;
    HttpLimits limits;
    // Called on the service's thread with the bound port once it listens.
    void (*on_listening)(int bound_port, void* context) = nullptr;
    void* context = nullptr;
    // The "/tts" line shows the request's text (tts_start_server's always
    // does); otherwise only its size.
    bool log_texts = false;
    // A host's own control of the run (kelvomar_server): once *drain is
    // non-zero the run drains, for at most drain_ms. The host writes a byte
    // to wake_send after it changed running or *drain, so that the loop sees
    // it at once; wake_read is the other end of that pair. Without a pair
    // the run makes its own for its workers.
    std::atomic<int>* drain = nullptr;
    int drain_ms = SERVER_DRAIN_MS;
    NetSocket wake_read = NET_INVALID_SOCKET;
    NetSocket wake_send = NET_INVALID_SOCKET;
    // Counted up at each round of the loop, for a host's watchdog; none
    // when null.
    std::atomic<unsigned long>* turns = nullptr;
};

// Runs the service until it is stopped (tts_start_server's lines on failure).
// 0 after a normal stop, -1 when it could not start.
int server_run_options(const ServerOptions& options);

// The steps of a run, for a host that binds before it serves
// (kelvomar_server_start, then _run): listen, serve until running clears or
// a drain ends, close. claim_running sets running to 1 as the service starts
// answering, so that a stop before the start does not prevent it
// (tts_start_server); without it a stop asked before the run ends the run at
// once. A drain closes the listener and sets it to NET_INVALID_SOCKET.
enum class ServerListenResult { Listening, NoSocket, NoBind, NoListen };
ServerListenResult server_listen(const ServerOptions& options, NetSocket* out);
void server_serve(NetSocket& listener, const ServerOptions& options, std::atomic<int>& running,
                  bool claim_running);
// Closes the listener unless a drain did, and ends the use of the sockets
// library.
void server_close(NetSocket listener);

// The service on 0.0.0.0 and the low 16 bits of port (tts_start_server).
int server_run(int port);

// server_run with a choice of address: 127.0.0.1 when any_address is false
// (tests bind there, with port 0 for a free one). on_listening, when given, is
// called on the service's thread with the bound port once the service runs.
int server_run_on(int port, bool any_address, void (*on_listening)(int bound_port, void* context),
                  void* context);

// Asks a running service to stop: it does within SERVER_ACCEPT_WAIT_MS, or
// once the connection it serves is done. Safe from another thread and from a
// signal handler; does nothing when no service runs.
void server_stop();
