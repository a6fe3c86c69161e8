// TCP sockets on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <type_traits>

#include "platform/net.h"

static_assert(std::is_same<NetSocket, SOCKET>::value, "NetSocket must be the Winsock handle type");

const NetSocket NET_INVALID_SOCKET = INVALID_SOCKET;

void net_startup() {
    // The result is not needed: a failed start shows as a failed socket().
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void net_cleanup() {
    WSACleanup();
}

NetSocket net_tcp_socket() {
    return socket(AF_INET, SOCK_STREAM, 0);
}

void net_set_reuse_address(NetSocket s) {
    // SO_REUSEADDR on Windows would let another process bind the same port
    // and take over our connections. Exclusive use keeps the port ours; a
    // restart still binds at once because every accepted connection has been
    // closed before the listener is.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

int net_host_name(char* name) {
    if (gethostname(name, NET_HOST_NAME_BYTES) != 0) return -1;
    name[NET_HOST_NAME_BYTES - 1] = '\0';
    return 0;
}

int net_bind_ipv4(NetSocket s, uint16_t port, uint32_t address) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    return bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : -1;
}

int net_local_port(NetSocket s) {
    sockaddr_in address = {};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

int net_listen(NetSocket s, int backlog) {
    return listen(s, backlog) == 0 ? 0 : -1;
}

// Winsock takes both time-outs as a DWORD count of milliseconds.
static void set_timeout(NetSocket s, int option, int milliseconds) {
    DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

void net_set_receive_timeout_ms(NetSocket s, int milliseconds) {
    set_timeout(s, SO_RCVTIMEO, milliseconds);
}

void net_set_send_timeout_ms(NetSocket s, int milliseconds) {
    set_timeout(s, SO_SNDTIMEO, milliseconds);
}

// Winsock's accept ignores SO_RCVTIMEO, so the listener's receive time-out is
// applied here by waiting for a pending connection first; without it a
// tts_shutdown from another thread would not be seen until the next client.
// A time-out and every failure give INVALID_SOCKET.
NetSocket net_accept(NetSocket listener) {
    DWORD timeout_ms = 0;
    int option_length = sizeof timeout_ms;
    if (getsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout_ms),
                   &option_length) == 0 &&
        timeout_ms > 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait;
        wait.tv_sec = static_cast<long>(timeout_ms / 1000);
        wait.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) return INVALID_SOCKET;
    }
    sockaddr_in peer;
    int length = sizeof peer;  // 16, reset for every call
    return accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
}

int net_set_nonblocking(NetSocket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0 ? 0 : -1;
}

static int failure_result() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? NET_WOULD_BLOCK : -1;
}

int net_recv(NetSocket s, char* buf, int length) {
    const int n = recv(s, buf, length, 0);
    return n == SOCKET_ERROR ? failure_result() : n;
}

// Windows raises no signal for a vanished peer; send just fails.
int net_send(NetSocket s, const char* buf, int length) {
    const int n = send(s, buf, length, 0);
    return n == SOCKET_ERROR ? failure_result() : n;
}

long long net_unsent_bytes(NetSocket) {
    return -1;
}

// WSAPoll takes only the normal-data flags in events; errors and hang-ups
// come back in revents regardless.
int net_poll(NetPollEntry* entries, int count, int timeout_ms) {
    if (count < 0 || count > NET_POLL_MAX) return -1;
    WSAPOLLFD fds[NET_POLL_MAX];
    for (int i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<SHORT>((entries[i].want_read ? POLLRDNORM : 0) |
                                           (entries[i].want_write ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    const int ready = count > 0 ? WSAPoll(fds, static_cast<ULONG>(count), timeout_ms) : 0;
    if (count == 0) Sleep(static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 0));
    if (ready == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const SHORT r = fds[i].revents;
        entries[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        entries[i].readable = (r & POLLRDNORM) != 0 || (entries[i].want_read && entries[i].failed);
        entries[i].writable = (r & POLLWRNORM) != 0 || (entries[i].want_write && entries[i].failed);
    }
    return ready;
}

void net_shutdown_send(NetSocket s) {
    shutdown(s, SD_SEND);
}

void net_close(NetSocket s) {
    closesocket(s);
}

int net_wake_pair(NetSocket pair[2]) {
    // Winsock has no socketpair: a loopback connection to a listener of our
    // own, which is closed again at once.
    const NetSocket listener = net_tcp_socket();
    if (listener == NET_INVALID_SOCKET) return -1;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    NetSocket client = INVALID_SOCKET;
    NetSocket served = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (client != INVALID_SOCKET &&
            connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            served = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    if (served == INVALID_SOCKET || net_set_nonblocking(client) != 0 ||
        net_set_nonblocking(served) != 0) {
        if (client != INVALID_SOCKET) closesocket(client);
        if (served != INVALID_SOCKET) closesocket(served);
        return -1;
    }
    pair[0] = served;
    pair[1] = client;
    return 0;
}

int net_peer_ipv4(NetSocket s, uint32_t* address, uint16_t* port) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    int length = sizeof addr;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        addr.sin_family != AF_INET)
        return -1;
    *address = ntohl(addr.sin_addr.s_addr);
    *port = ntohs(addr.sin_port);
    return 0;
}
