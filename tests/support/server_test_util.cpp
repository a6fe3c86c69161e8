#include "server_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kelvomar_tts.h"
#include "server/http_server.h"

std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n" + body;
}

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    for (int i = 0; i < 100000 && sent < bytes.size(); i++) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

std::string receive_all(int fd, bool* closed_cleanly) {
    std::string out;
    char buf[4096];
    bool clean = false;
    for (int i = 0; i < 10000; i++) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            clean = n == 0;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    if (closed_cleanly) *closed_cleanly = clean;
    return out;
}

std::string exchange(int port, const std::string& request, bool* sent_all, bool* closed_cleanly) {
    int fd = connect_loopback(port);
    if (fd < 0) return "(no connection)";
    bool sent = send_all(fd, request);
    if (sent_all) *sent_all = sent;
    std::string answer = receive_all(fd, closed_cleanly);
    close(fd);
    return answer;
}

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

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
