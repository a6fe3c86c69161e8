// One HTTP request over arbitrary bytes through handle_connection, on a
// socket pair: the bytes are written, the writing side is shut down, the
// request is served and its answer drained.
//
// No voice is ever loaded here, so "/tts" ends in tts_to_file's refusal and
// no file is written, whatever name a request gives.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/engine_state.h"
#include "server/http_request.h"
#include "server/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_engine.loaded) std::abort();  // a loaded voice would write files

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    const int client = pair[0];
    const int server = pair[1];

    // Whatever does not fit the socket buffer at once is left out: the
    // handler reads at most 8191 bytes anyway.
    size_t written = 0;
    while (written < size) {
        ssize_t n = send(client, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    shutdown(client, SHUT_WR);

    g_server.running.store(1);
    handle_connection(server);
    close(server);

    char answer[1024];
    for (int i = 0; i < 64; i++) {
        if (recv(client, answer, sizeof answer, 0) <= 0) break;
    }
    close(client);
    return 0;
}
