// A service on a free loopback port in a thread of the test, with the
// loopback client (http_client.h) to talk to it. Every wait is bounded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http_client.h"

// The library's lines as a log callback gets them, from any thread (the
// service's workers log too): kelvomar_set_log_callback(shared_log_line, &log).
struct SharedLog {
    std::mutex mutex;
    std::string text;  // each line ended by a newline
    // How often part occurs in what was logged so far.
    int count(const std::string& part);
};
void shared_log_line(int level, const char* line, void* log);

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

struct kelvomar_server;
struct kelvomar_server_params;

// The public service (kelvomar_server_start) on a free loopback port, run
// in a thread of the test until the object goes.
class PublicServer {
public:
    PublicServer() = default;
    ~PublicServer();
    PublicServer(const PublicServer&) = delete;
    PublicServer& operator=(const PublicServer&) = delete;

    // Starts it with params (port 0 is taken as given); false when it failed.
    bool start(const kelvomar_server_params& params);
    int port() const { return port_; }

private:
    kelvomar_server* server_ = nullptr;
    std::thread thread_;
    int port_ = 0;
};
