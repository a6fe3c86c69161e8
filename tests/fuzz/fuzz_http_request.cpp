// One HTTP request over arbitrary bytes through http_connection_serve, on a
// socket pair: the bytes are written, the writing side is shut down, the
// request is served and its answer drained. The same bytes, read as a
// "/speak" request's query and body, go through the route's pure option
// reader, whose results must stay within the library's ranges.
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
#include <string>

#include "server/http_connection.h"
#include "server/http_speech.h"
#include "voice/tts_voice.h"

// The host's service without voices, whose routes (the page, the speech
// API, health and metrics) answer in shapes of their own: one answer, its
// status line, a Content-Length its body matches (a HEAD answer sends none).
static void check_framing(const char* answer, size_t length, bool head) {
    int status = 0;
    int line = 0;
    if (std::sscanf(answer, "HTTP/1.1 %d OK\r\n%n", &status, &line) != 1 || line == 0 ||
        status < 200 || status > 599)
        std::abort();
    const char* end = std::strstr(answer, "\r\n\r\n");
    if (end == nullptr) std::abort();
    const size_t header_length = static_cast<size_t>(end + 4 - answer);
    const char* cl = std::strstr(answer, "\r\nContent-Length: ");
    if (cl == nullptr || cl > end) std::abort();
    const long content_length = std::strtol(cl + 18, nullptr, 10);
    if (head && length == header_length) return;
    if (length != header_length + static_cast<size_t>(content_length)) std::abort();
}

// Every request that arrived gets exactly one well-formed answer: a known
// status, the fixed header block, and as many body bytes as Content-Length
// says. Nothing arrived, nothing is answered. tts_start_server's service
// (legacy) answers its four routes' plain texts only, in the fixed header
// block; the host's service is checked for its framing.
static void check_answer(const char* answer, size_t length, size_t request_size, bool legacy,
                         bool head) {
    if (request_size == 0) {
        if (length != 0) std::abort();
        return;
    }
    if (!legacy) {
        check_framing(answer, length, head);
        return;
    }
    int status = 0;
    char type[32] = {0};
    int content_length = -1;
    int header_length = 0;
    if (std::sscanf(answer,
                    "HTTP/1.1 %d OK\r\nContent-Type: %31[a-z/]\r\nContent-Length: %d\r\n"
                    "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n%n",
                    &status, type, &content_length, &header_length) != 3 ||
        header_length == 0) {
        std::abort();
    }
    const char* body = answer + header_length;
    // A HEAD answer says the length of the GET answer and sends no body.
    if (head && length == static_cast<size_t>(header_length)) return;
    if (length != static_cast<size_t>(header_length) + static_cast<size_t>(content_length)) {
        std::abort();
    }
    if (std::strcmp(type, "text/plain") != 0) std::abort();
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
        case 408:
            expected = "Request Timeout";
            break;
        case 411:
            expected = "Length Required";
            break;
        case 413:
            expected = "Payload Too Large";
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

// The bytes as a "/speak" request: up to the first blank line (or all of
// them) the query, after it the body; both as the route would see them.
static void check_speech_options(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find("\n\n");
    std::string query = bytes.substr(0, split);
    query = query.substr(0, query.find('\0'));  // the route gets a C string
    const std::string body = split == std::string::npos ? std::string() : bytes.substr(split + 2);
    for (const std::string* b : {static_cast<const std::string*>(nullptr), &body}) {
        HttpSpeech speech;
        const char* error = nullptr;
        const int status = http_speech_read(query.c_str(), b, 4096, &speech, &error);
        if (status != 0) {
            if ((status != 400 && status != 413) || error == nullptr) std::abort();
            continue;
        }
        const kelvomar_synth_params& p = speech.params;
        if (!(p.rate >= KELVOMAR_RATE_MIN && p.rate <= KELVOMAR_RATE_MAX)) std::abort();
        if (!(p.volume >= 0.0f && p.volume <= KELVOMAR_VOLUME_MAX)) std::abort();
        if (p.noise_scale > KELVOMAR_NOISE_MAX || p.noise_w > KELVOMAR_NOISE_MAX) std::abort();
        if (!(p.sentence_silence >= 0.0f && p.sentence_silence <= KELVOMAR_SENTENCE_SILENCE_MAX))
            std::abort();
        if (p.speaker < -1 || speech.text.size() > 4096) std::abort();
        if (speech.text.find('\0') != std::string::npos) std::abort();
        for (const std::string* name : {&speech.voice, &speech.speaker_name}) {
            for (const char c : *name) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
            }
        }
    }
}

static void serve_one(const uint8_t* data, size_t size, bool legacy);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_speech_options(data, size);
    for (const bool legacy : {true, false}) serve_one(data, size, legacy);
    return 0;
}

static void serve_one(const uint8_t* data, size_t size, bool legacy) {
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

    http_connection_serve(server, legacy);
    close(server);

    static char answer[1 << 16];  // the page at / is the largest answer
    size_t length = 0;
    for (int i = 0; i < 1024 && length < sizeof answer - 1; i++) {
        ssize_t n = recv(client, answer + length, sizeof answer - 1 - length, 0);
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(client);
    answer[length] = '\0';
    const bool head = size >= 5 && std::memcmp(data, "HEAD ", 5) == 0;
    check_answer(answer, length, size, legacy, head);
}
