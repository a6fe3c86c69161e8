// A service on a free loopback port in a thread of the test, and a small
// blocking client. Every wait is bounded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The header block and body the service sends for status and body.
std::string http_answer(int status, const std::string& body);

// A TCP connection to 127.0.0.1:port with 10-second receive and send
// time-outs, or -1.
int connect_loopback(int port);

// Sends all of bytes; false when the peer stopped taking them.
bool send_all(int fd, const std::string& bytes);

// Everything the peer sends until it closes (or an error or time-out).
// closed_cleanly, when given, tells whether it ended with an orderly close
// rather than a reset, an error or a time-out.
std::string receive_all(int fd, bool* closed_cleanly = nullptr);

// Connects, sends request, returns the whole answer and closes. sent_all and
// closed_cleanly, when given, report how the sending and the end went.
std::string exchange(int port, const std::string& request, bool* sent_all = nullptr,
                     bool* closed_cleanly = nullptr);

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// Runs server_run_on(0, loopback) in a thread. The constructor returns once
// the service listens (or failed to start).
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    // Waits up to 10 s for the loop to end by itself; true when it did.
    bool wait_for_end();
    // Stops the service with tts_shutdown and returns server_run_on's result.
    int stop();
    int result() const { return result_; }

private:
    static void on_listening(int port, void* self);
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int port_ = 0;
    bool ended_ = false;
    int result_ = 1;
};
