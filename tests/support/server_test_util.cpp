#include "server_test_util.h"

#include <unistd.h>

#include <chrono>

#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "server/http_server.h"

void TestServer::on_listening(int port, void* self) {
    TestServer* server = static_cast<TestServer*>(self);
    std::lock_guard<std::mutex> lock(server->mutex_);
    server->port_ = port;
    server->changed_.notify_all();
}

TestServer::TestServer() {
    thread_ = std::thread([this] {
        int result = server_run_on(0, false, &TestServer::on_listening, this);
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        ended_ = true;
        changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ > 0 || ended_; });
}

TestServer::~TestServer() {
    if (thread_.joinable()) stop();
}

bool TestServer::wait_for_end() {
    bool ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended = changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ended_; });
    }
    if (ended && thread_.joinable()) thread_.join();
    return ended;
}

int TestServer::stop() {
    if (!thread_.joinable()) return result_;
    tts_shutdown();
    if (!wait_for_end()) {
        // The loop did not notice the flag: wake its accept so the test ends.
        for (int i = 0; i < 100 && thread_.joinable(); i++) {
            int fd = connect_loopback(port_);
            if (fd >= 0) close(fd);
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return ended_; })) {
                lock.unlock();
                thread_.join();
            }
        }
        return -100;  // the stop was not seen in time
    }
    return result_;
}

int SharedLog::count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

void shared_log_line(int, const char* line, void* log) {
    SharedLog& l = *static_cast<SharedLog*>(log);
    std::lock_guard<std::mutex> lock(l.mutex);
    l.text += line;
    l.text += '\n';
}

bool PublicServer::start(const kelvomar_server_params& params) {
    kelvomar_server_params p = params;
    if (kelvomar_server_start(&p, &server_) != KELVOMAR_OK) return false;
    port_ = kelvomar_server_port(server_);
    thread_ = std::thread([this] { kelvomar_server_run(server_); });
    return true;
}

PublicServer::~PublicServer() {
    if (server_ == nullptr) return;
    kelvomar_server_stop(server_);
    if (thread_.joinable()) thread_.join();
    kelvomar_server_free(server_);
}
