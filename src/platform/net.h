// TCP sockets: the platform's socket interface behind a few calls.
#pragma once

#include <cstdint>

#if defined(_WIN32)
using NetSocket = uintptr_t;  // SOCKET
#else
using NetSocket = int;
#endif

extern const NetSocket NET_INVALID_SOCKET;

// Starts and ends the sockets library for one service run (WSAStartup 2.2 /
// WSACleanup on Windows; nothing elsewhere).
void net_startup();
void net_cleanup();

// An IPv4 stream socket, or NET_INVALID_SOCKET.
NetSocket net_tcp_socket();

// Lets a restarted service bind its port again at once. Result not needed.
void net_set_reuse_address(NetSocket s);

// IPv4 addresses are held in host byte order.
constexpr uint32_t NET_ANY_ADDRESS = 0;                // 0.0.0.0: every interface
constexpr uint32_t NET_LOOPBACK_ADDRESS = 0x7F000001;  // 127.0.0.1

// This machine's host name into name (NET_HOST_NAME_BYTES, terminated); 0 on
// success. Needs net_startup first on Windows.
constexpr int NET_HOST_NAME_BYTES = 256;
int net_host_name(char* name);

// Binds to address and port. 0 on success.
int net_bind_ipv4(NetSocket s, uint16_t port, uint32_t address);

// The local port a bound socket holds (useful after binding port 0), or -1.
int net_local_port(NetSocket s);

// 0 on success.
int net_listen(NetSocket s, int backlog);

// Bounds how long one receive (an accept, on a listening socket) / one send
// may wait.
void net_set_receive_timeout_ms(NetSocket s, int milliseconds);
void net_set_send_timeout_ms(NetSocket s, int milliseconds);

// A connected socket, or NET_INVALID_SOCKET on a time-out, an interruption or
// any error (on a non-blocking listener also when none is pending). The
// peer's address is not kept. The new socket is close-on-exec.
NetSocket net_accept(NetSocket listener);

// Switches a socket to non-blocking mode: a receive, send or accept that
// cannot go on at once returns instead of waiting. 0 on success.
int net_set_nonblocking(NetSocket s);

// What net_recv and net_send return on a non-blocking socket with nothing
// to read or no room to write (also for an interrupted call).
constexpr int NET_WOULD_BLOCK = -2;

// Bytes received (0 when the peer closed, NET_WOULD_BLOCK, or -1 on error or
// time-out).
int net_recv(NetSocket s, char* buf, int length);

// Bytes sent (NET_WOULD_BLOCK, or -1 on error). Never raises a signal for a
// vanished peer.
int net_send(NetSocket s, const char* buf, int length);

// The bytes sent on s that its peer has not taken yet: those the kernel still
// holds for it, unsent or unacknowledged. -1 where the platform does not say
// (Windows).
long long net_unsent_bytes(NetSocket s);

// One socket of a net_poll call: what to wait for, and what came.
struct NetPollEntry {
    NetSocket socket;
    bool want_read;
    bool want_write;
    bool readable;  // data, a pending connection, the peer's end, or an error
    bool writable;
    bool failed;  // an error or a hang-up: a read or write will tell which
};

// The most entries one net_poll call takes.
constexpr int NET_POLL_MAX = 256;

// Waits up to timeout_ms (0: not at all) until one of the entries is ready
// and fills in what came for each. The number of ready entries, 0 after the
// time-out or an interruption, -1 on error (count beyond NET_POLL_MAX too).
int net_poll(NetPollEntry* entries, int count, int timeout_ms);

// The peer of a connected IPv4 socket; 0 on success.
int net_peer_ipv4(NetSocket s, uint32_t* address, uint16_t* port);

// The same as "address:port" (text takes NET_PEER_TEXT_BYTES); "-" when it
// is not known.
constexpr int NET_PEER_TEXT_BYTES = 24;
void net_peer_text(NetSocket s, char* text);

// A connected pair of non-blocking, close-on-exec stream sockets, for one
// thread to wake another's net_poll by sending a byte. 0 on success.
int net_wake_pair(NetSocket pair[2]);

// Ends our sending side, so the peer sees the end of the answer.
void net_shutdown_send(NetSocket s);

void net_close(NetSocket s);
