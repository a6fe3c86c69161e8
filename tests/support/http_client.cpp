/*
 * Sends raw bytes to a port on the loopback address and collects what comes back until the peer
 * closes, an error or time-out occurs, or a limit on reads is reached. The first part hides the
 * differences between Winsock and POSIX sockets behind a few names, and everything after it is
 * written once on top of them. exchange() runs connect, send, receive and close in one call;
 * outside Windows the steps can also be called singly, and then the caller closes the descriptor.
 * The last function undoes chunked transfer coding in a collected answer.
 */
#include "http_client.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstring>

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket NO_SOCKET = INVALID_SOCKET;
const int SEND_FLAGS = 0;
void close_socket(Socket s) {
    closesocket(s);
}
void set_time_outs(Socket s) {
    // Winsock takes the time-out as a count of milliseconds, POSIX as a timeval; both are ten
    // seconds.
    const DWORD wait_ms = 10000;
    const char* value = reinterpret_cast<const char*>(&wait_ms);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, value, sizeof wait_ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, value, sizeof wait_ms);
}
#else
using Socket = int;
const Socket NO_SOCKET = -1;
const int SEND_FLAGS = MSG_NOSIGNAL;  // a closed peer is a result, not a signal
void close_socket(Socket s) {
    close(s);
}
void set_time_outs(Socket s) {
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
#endif

sockaddr_in loopback(int port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket connect_socket(int port) {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == NO_SOCKET) return NO_SOCKET;
    // Set before the connection is used, so that a silent server fails a test and does not hang
    // it.
    set_time_outs(s);
    const sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close_socket(s);
        return NO_SOCKET;
    }
    return s;
}

bool send_socket(Socket s, const std::string& bytes) {
    size_t sent = 0;
    // One send may take only part of the bytes, so the rest is offered again from where it
    // stopped.
    for (int i = 0; i < 100000 && sent < bytes.size(); i++) {
        const size_t left = bytes.size() - sent;
        // Winsock's send takes an int.
        const int chunk = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const auto n = send(s, bytes.data() + sent, chunk, SEND_FLAGS);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

std::string receive_socket(Socket s, bool* closed_cleanly) {
    std::string out;
    char buf[4096];
    bool clean = false;
    for (int i = 0; i < 10000; i++) {
        const auto n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) {
            // Zero means the peer closed in order; a negative result is an error or a time-out.
            // Bytes received before either are still returned.
            clean = n == 0;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    if (closed_cleanly) *closed_cleanly = clean;
    return out;
}

}  // namespace

// Content-Length is the body's size in bytes: "i am ok" gives 7.
std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n" + body;
}

std::string exchange(int port, const std::string& request, bool* sent_all, bool* closed_cleanly) {
    Socket s = connect_socket(port);
    if (s == NO_SOCKET) return "(no connection)";
    const bool sent = send_socket(s, request);
    if (sent_all) *sent_all = sent;
    // Reads even when sending failed, since a server may answer and close before it has taken the
    // whole request.
    std::string answer = receive_socket(s, closed_cleanly);
    close_socket(s);
    return answer;
}

int free_loopback_port() {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // Binding to port 0 lets the system choose; the number must be read before the socket is
    // closed.
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close_socket(s);
    return ntohs(address.sin_port);
}

#ifndef _WIN32
int connect_loopback(int port) {
    return connect_socket(port);
}

bool send_all(int fd, const std::string& bytes) {
    return send_socket(fd, bytes);
}

std::string receive_all(int fd, bool* closed_cleanly) {
    return receive_socket(fd, closed_cleanly);
}
#endif

std::string http_dechunk(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos || answer.find("Transfer-Encoding: chunked") > at) return "";
    at += 4;
    std::string out;
    for (int chunks = 0; chunks < 100000; ++chunks) {
        const size_t line_end = answer.find("\r\n", at);
        if (line_end == std::string::npos) return "";
        // The size is hexadecimal, so "1A" means 26 bytes.
        const size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        if (size == 0) return out;
        out += answer.substr(line_end + 2, size);
        // Skips the line end after the data: for "5\r\nhello\r\n" the next size starts 10 further
        // on. If the data was cut short, this lies past the end, the next search fails and the
        // result is empty.
        at = line_end + 2 + size + 2;
    }
    return "";
}
