// The HTTP service loop behind tts_start_server and tts_shutdown.
#include "server/http_server.h"

#include <cstdio>

#include "server/http_connection.h"

ServerState g_server = {NET_INVALID_SOCKET, {0}};

// A failed start closes its socket, keeps no stale handle behind and ends
// its use of the sockets library.
static void server_abandon(NetSocket listener) {
    if (listener != NET_INVALID_SOCKET) net_close(listener);
    g_server.listen_socket = NET_INVALID_SOCKET;
    net_cleanup();
}

int server_run_options(const ServerOptions& options) {
    const int port = options.port;
    net_startup();

    g_server.listen_socket = net_tcp_socket();
    const NetSocket listener = g_server.listen_socket;
    if (listener == NET_INVALID_SOCKET) {
        std::fprintf(stderr, "Failed to create socket\n");
        server_abandon(listener);
        return -1;
    }
    net_set_reuse_address(listener);
    if (net_bind_ipv4(listener, static_cast<uint16_t>(port & 0xFFFF), options.address) != 0) {
        std::fprintf(stderr, "Failed to bind to port %d\n", port);
        server_abandon(listener);
        return -1;
    }
    if (net_listen(listener, SERVER_BACKLOG) != 0) {
        std::fprintf(stderr, "Failed to listen\n");
        server_abandon(listener);
        return -1;
    }

    char address[NET_IPV4_TEXT_BYTES];
    net_format_ipv4(options.address, address);
    std::fprintf(stderr, "TTS server listening on http://%s:%d\n", address, port);
    std::fprintf(stderr, "Endpoints: /tts, /ping, /version, /shutdown\n");
    g_server.running.store(1);
    if (options.on_listening) options.on_listening(net_local_port(listener), options.context);

    while (g_server.running.load() != 0) {
        // Every accept waits at most a second, so a stop from another thread
        // or a signal handler is seen soon after it is made.
        net_set_receive_timeout_ms(listener, SERVER_ACCEPT_WAIT_MS);
        const NetSocket client = net_accept(listener);
        if (client == NET_INVALID_SOCKET) continue;  // time-out, interruption or error
        const bool stop = http_connection_serve(client);
        net_close(client);
        if (stop) g_server.running.store(0);
    }

    net_close(listener);
    g_server.listen_socket = NET_INVALID_SOCKET;
    net_cleanup();
    std::fprintf(stderr, "Server stopped.\n");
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
