// A small blocking HTTP client on 127.0.0.1 for the tests of the service, on
// POSIX sockets and Winsock alike (a Windows test starts Winsock first).
// Every wait is bounded.
#pragma once

#include <string>

// The header block and body the service sends for status and body.
std::string http_answer(int status, const std::string& body);

// Connects, sends request, returns the whole answer ("(no connection)" when
// none could be made) and closes. sent_all and closed_cleanly, when given,
// report how the sending and the end went.
std::string exchange(int port, const std::string& request, bool* sent_all = nullptr,
                     bool* closed_cleanly = nullptr);

// The payload of a chunked answer (its header block dropped); "" when the
// answer is not one or its last chunk is missing.
std::string http_dechunk(const std::string& answer);

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

#ifndef _WIN32
// A TCP connection to 127.0.0.1:port with 10-second receive and send
// time-outs, or -1.
int connect_loopback(int port);

// Sends all of bytes; false when the peer stopped taking them.
bool send_all(int fd, const std::string& bytes);

// Everything the peer sends until it closes (or an error or time-out).
// closed_cleanly, when given, tells whether it ended with an orderly close
// rather than a reset, an error or a time-out.
std::string receive_all(int fd, bool* closed_cleanly = nullptr);
#endif
