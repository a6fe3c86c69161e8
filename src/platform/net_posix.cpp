// TCP sockets on POSIX (BSD sockets).
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Maps the net.h calls onto BSD sockets, where a NetSocket is a plain file descriptor that the
// caller owns until net_close. A listener goes through net_tcp_socket, net_set_reuse_address,
// net_bind_ipv4 and net_listen in that order, then net_accept hands out connections. Callers see
// host byte order; the conversion to network order happens in here. On a non-blocking socket a
// transfer that cannot go on gives NET_WOULD_BLOCK, and net_poll tells when to try again.
const NetSocket NET_INVALID_SOCKET = -1;

void net_startup() {}

void net_cleanup() {}

NetSocket net_tcp_socket() {
    // Close-on-exec: a host that starts other programs must not hand them
    // the service's port.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? NET_INVALID_SOCKET : s;
}

void net_set_reuse_address(NetSocket s) {
    int one = 1;
    // Takes effect only when set before net_bind_ipv4.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

int net_host_name(char* name) {
    if (gethostname(name, NET_HOST_NAME_BYTES) != 0) return -1;
    // gethostname may leave a name that was cut to fit without its NUL.
    name[NET_HOST_NAME_BYTES - 1] = '\0';
    return 0;
}

int net_bind_ipv4(NetSocket s, uint16_t port, uint32_t address) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Network order puts the high byte first: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    addr.sin_addr.s_addr = htonl(address);
    return bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : -1;
}

int net_local_port(NetSocket s) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
    return ntohs(addr.sin_port);
}

int net_listen(NetSocket s, int backlog) {
    return listen(s, backlog) == 0 ? 0 : -1;
}

static void set_timeout(NetSocket s, int option, int milliseconds) {
    timeval tv;
    tv.tv_sec = milliseconds / 1000;
    // The remainder goes in as microseconds: 1500 ms gives 1 s and 500000 us. Zero in both fields
    // means no time-out.
    tv.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv);
}

// On Linux SO_RCVTIMEO also bounds accept on a listening socket, which then
// fails with EAGAIN.
void net_set_receive_timeout_ms(NetSocket s, int milliseconds) {
    set_timeout(s, SO_RCVTIMEO, milliseconds);
}

void net_set_send_timeout_ms(NetSocket s, int milliseconds) {
    set_timeout(s, SO_SNDTIMEO, milliseconds);
}

NetSocket net_accept(NetSocket listener) {
    sockaddr_in peer;
    socklen_t peer_length = sizeof peer;  // 16, reset for every call
    // EAGAIN (time-out), EINTR, ECONNABORTED and network errors all come back
    // as "no connection this time"; the caller just tests its flag again.
    int s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    return s < 0 ? NET_INVALID_SOCKET : s;
}

int net_set_nonblocking(NetSocket s) {
    const int flags = fcntl(s, F_GETFL);
    // The flags are read first so that adding O_NONBLOCK keeps the others already set.
    return flags != -1 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// A failed call's result: NET_WOULD_BLOCK when trying again later may work.
static int failure_result() {
    // errno must still be that of the failed call, so nothing may run between the two.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? NET_WOULD_BLOCK : -1;
}

int net_recv(NetSocket s, char* buf, int length) {
    ssize_t n = recv(s, buf, static_cast<size_t>(length), 0);
    return n < 0 ? failure_result() : static_cast<int>(n);
}

int net_send(NetSocket s, const char* buf, int length) {
    // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE, which ends the process by default.
    // The count may be less than length; the caller sends the rest.
    ssize_t n = send(s, buf, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n < 0 ? failure_result() : static_cast<int>(n);
}

long long net_unsent_bytes(NetSocket s) {
    int n = 0;
    return ioctl(s, TIOCOUTQ, &n) == 0 ? n : -1;
}

int net_poll(NetPollEntry* entries, int count, int timeout_ms) {
    if (count < 0 || count > NET_POLL_MAX) return -1;
    pollfd fds[NET_POLL_MAX];
    for (int i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                                           (entries[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    const int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        entries[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // poll reports errors and hang-ups even when not asked for. They count as ready in the
        // wanted direction, so the caller's next read or write meets the error: POLLHUP alone with
        // only want_read gives failed and readable, not writable.
        entries[i].readable = (r & POLLIN) != 0 || (entries[i].want_read && entries[i].failed);
        entries[i].writable = (r & POLLOUT) != 0 || (entries[i].want_write && entries[i].failed);
    }
    return ready;
}

void net_shutdown_send(NetSocket s) {
    // Receiving still works afterwards, and the descriptor still needs net_close.
    shutdown(s, SHUT_WR);
}

void net_close(NetSocket s) {
    close(s);
}

int net_wake_pair(NetSocket pair[2]) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return -1;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return 0;
}

int net_peer_ipv4(NetSocket s, uint32_t* address, uint16_t* port) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    // The family check turns away sockets that are not IPv4, such as those of net_wake_pair, and
    // leaves the outputs untouched.
    if (getpeername(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        addr.sin_family != AF_INET)
        return -1;
    *address = ntohl(addr.sin_addr.s_addr);
    *port = ntohs(addr.sin_port);
    return 0;
}
