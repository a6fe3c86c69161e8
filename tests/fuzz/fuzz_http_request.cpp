// One HTTP request over arbitrary bytes through http_connection_serve, on a
// socket pair: the bytes are written, the writing side is shut down, the
// request is served and its answer drained.
//
// No voice is ever loaded here, so "/tts" ends in tts_to_file's refusal and
// no file is written, whatever name a request gives.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/tts_voice.h"
#include "server/http_connection.h"

// Every request that arrived gets exactly one well-formed answer: a known
// status, the fixed header block, and as many body bytes as Content-Length
// says. Nothing arrived, nothing is answered.
static void check_answer(const char* answer, size_t length, size_t request_size) {
    if (request_size == 0) {
        if (length != 0) std::abort();
        return;
    }
    int status = 0;
    int content_length = -1;
    int header_length = 0;
    if (std::sscanf(answer,
                    "HTTP/1.1 %d OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                    "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n%n",
                    &status, &content_length, &header_length) != 2 ||
        header_length == 0) {
        std::abort();
    }
    const char* body = answer + header_length;
    if (length != static_cast<size_t>(header_length) + static_cast<size_t>(content_length)) {
        std::abort();
    }
    const char* expected = nullptr;
    switch (status) {
        case 400:
            expected = "Bad Request";
            break;
        case 403:
            expected = "Forbidden";  // a Host not answered, or a cross-site request
            break;
        case 404:
            expected = "Not Found";
            break;
        case 405:
            expected = "Method Not Allowed";
            break;
        case 500:
            expected = "TTS synthesis failed";
            break;  // no voice: /tts always fails
        case 200:
            if (std::strcmp(body, "i am ok") != 0 && std::strcmp(body, "1.0.0-c") != 0 &&
                std::strcmp(body, "Shutting down...") != 0) {
                std::abort();
            }
            return;
        default:
            std::abort();
    }
    if (std::strcmp(body, expected) != 0) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (tts_voice() != nullptr) std::abort();  // a loaded voice would write files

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

    http_connection_serve(server);
    close(server);

    char answer[2048];
    size_t length = 0;
    for (int i = 0; i < 64 && length < sizeof answer - 1; i++) {
        ssize_t n = recv(client, answer + length, sizeof answer - 1 - length, 0);
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(client);
    answer[length] = '\0';
    check_answer(answer, length, size);
    return 0;
}
