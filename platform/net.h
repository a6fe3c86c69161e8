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

// Reads a dotted IPv4 literal ("127.0.0.1"); 0 on success, -1 for anything else.
int net_parse_ipv4(const char* text, uint32_t* address);

// The dotted form of address; text takes NET_IPV4_TEXT_BYTES.
constexpr int NET_IPV4_TEXT_BYTES = 16;
void net_format_ipv4(uint32_t address, char* text);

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
// any error. The peer's address is not kept.
NetSocket net_accept(NetSocket listener);

// Bytes received (0 when the peer closed, negative on error, time-out or
// interruption).
int net_recv(NetSocket s, char* buf, int length);

// Bytes sent, negative on error. Never raises a signal for a vanished peer.
int net_send(NetSocket s, const char* buf, int length);

// Ends our sending side, so the peer sees the end of the answer.
void net_shutdown_send(NetSocket s);

void net_close(NetSocket s);
