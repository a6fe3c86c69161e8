// The service over real sockets on 127.0.0.1: exact answers, clients that
// misbehave, and starting and stopping. No voice is loaded here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kelvomar_tts.h"
#include "platform/net.h"
#include "server/http_connection.h"
#include "server/http_server.h"
#include "server_test_util.h"
#include "test_support.h"

namespace {

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(HttpService, AnswersEveryRouteWithExactBytes) {
    TestServer server;
    ASSERT_GT(server.port(), 0);
    struct Row {
        std::string request;
        int status;
        const char* body;
    };
    const Row rows[] = {
        {kPing, 200, "i am ok"},
        {"GET /version HTTP/1.1\r\n\r\n", 200, "1.0.0-c"},
        {"GET /ping?x=1 HTTP/1.1\r\n\r\n", 200, "i am ok"},
        {"GET /ping/ HTTP/1.1\r\n\r\n", 404, "Not Found"},
        {"GET /PING HTTP/1.1\r\n\r\n", 404, "Not Found"},
        {"GET  HTTP/1.1\r\n\r\n", 404, "Not Found"},
        {"POST /tts HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "Method Not Allowed"},
        {"get /ping HTTP/1.1\r\n\r\n", 405, "Method Not Allowed"},
        {"GET /tts HTTP/1.1\r\n\r\n", 500, "TTS synthesis failed"},
        {"GET /tts?text=Hi&fileName=out/a.wav HTTP/1.1\r\n\r\n", 500, "TTS synthesis failed"},
        {"GET /tts?fileName=../a.wav HTTP/1.1\r\n\r\n", 400, "Bad Request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(exchange(server.port(), row.request), http_answer(row.status, row.body));
    }
    EXPECT_EQ(http_answer(200, "1.0.0-c"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
              "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n1.0.0-c");
    EXPECT_EQ(server.stop(), 0);
}

// A request that arrives in pieces is read until its header block ends, as
// a URL longer than one TCP segment does; one that the peer cuts short by
// ending its sending is answered at once as it is.
TEST(HttpService, RequestInPiecesIsReadToTheEndOfItsHeaderBlock) {
    TestServer server;
    const std::string long_ping = "GET /ping?pad=" + std::string(3000, 'p') + " HTTP/1.1\r\n";
    struct Row {
        std::vector<std::string> pieces;
        bool end_sending;  // shut our sending side down after the last piece
        std::string answer;
    };
    const Row rows[] = {
        {{"GET /pi", "ng HTTP/1.1\r\nHo", "st: 127.0.0.1\r\n\r\n"},
         false,
         http_answer(200, "i am ok")},
        {{long_ping.substr(0, 1448), long_ping.substr(1448), "\r\n"},
         false,
         http_answer(200, "i am ok")},
        {{"GET /version HTTP/1.0\n", "\n"}, false, http_answer(200, "1.0.0-c")},
        {{"GET /ping"}, true, http_answer(400, "Bad Request")},
        {{"GET /ping HTTP/1.1\r\n"}, true, http_answer(200, "i am ok")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pieces.front().substr(0, 20));
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& piece : row.pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ASSERT_TRUE(send_all(fd, piece));
        }
        if (row.end_sending) shutdown(fd, SHUT_WR);
        EXPECT_EQ(receive_all(fd), row.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        close(fd);
    }
    EXPECT_EQ(server.stop(), 0);
}

// A request that never ends is answered as it is once its wait is over.
TEST(HttpService, UnfinishedRequestIsAnsweredAtItsDeadline) {
    TestServer server;
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET /ping"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive_all(fd), http_answer(400, "Bad Request"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(waited, std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS - 500));
    EXPECT_LT(waited, std::chrono::milliseconds(HTTP_CONNECTION_WAIT_MS + 2000));
    close(fd);
    EXPECT_EQ(server.stop(), 0);
}

// Clients that send nothing, send slowly, or read their answer and never
// close cost only themselves: a healthy request is answered at once beside
// them, and each of them is closed after its own wait.
TEST(HttpService, IdleAndSlowClientsDoNotHoldOthers) {
    TestServer server;
    std::vector<int> idle;
    for (int i = 0; i < 8; i++) {
        int silent = connect_loopback(server.port());
        int half = connect_loopback(server.port());
        int lingering = connect_loopback(server.port());
        ASSERT_GE(silent, 0);
        ASSERT_GE(half, 0);
        ASSERT_GE(lingering, 0);
        ASSERT_TRUE(send_all(half, "GET /ver"));
        ASSERT_TRUE(send_all(lingering, kPing));  // its answer is never read
        idle.insert(idle.end(), {silent, half, lingering});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // Each idle one ends by itself: the silent unanswered, the slow one with
    // the answer to what it sent, the lingering one after its answer.
    for (size_t i = 0; i < idle.size(); i += 3) {
        EXPECT_EQ(receive_all(idle[i]), "");
        EXPECT_EQ(receive_all(idle[i + 1]), http_answer(400, "Bad Request"));
        EXPECT_EQ(receive_all(idle[i + 2]), http_answer(200, "i am ok"));
    }
    for (int fd : idle) close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpService, ClientsThatSendMoreThanOneReadStillGetTheirAnswer) {
    TestServer server;
    // Unread bytes at close would reset the connection, and a reset can
    // destroy an answer still on its way (on some systems at once, on others
    // depending on timing). Here the connection must end in an orderly way.
    const std::string big_headers =
        "GET /version HTTP/1.1\r\nX-Pad: " + std::string(64 * 1024, 'p') + "\r\n\r\n";
    const std::string big_body =
        "POST /tts HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b');
    for (int i = 0; i < 5; i++) {
        for (const std::string* request : {&big_headers, &big_body}) {
            bool sent_all = false;
            bool closed_cleanly = false;
            std::string answer = exchange(server.port(), *request, &sent_all, &closed_cleanly);
            EXPECT_EQ(answer, request == &big_headers ? http_answer(200, "1.0.0-c")
                                                      : http_answer(405, "Method Not Allowed"));
            EXPECT_TRUE(sent_all);        // everything was taken, none refused
            EXPECT_TRUE(closed_cleanly);  // an orderly end, not a reset
        }
    }
    EXPECT_EQ(server.stop(), 0);
}

// What a client sends beyond its request is discarded only up to a limit in
// bytes and in time; a client that keeps sending cannot hold the service.
TEST(HttpService, EndlessSendersAreCutOffByTheDiscardLimit) {
    TestServer server;
    int flood = connect_loopback(server.port());
    ASSERT_GE(flood, 0);
    bool flood_sent_all = true;
    std::thread flooder(
        [&] { flood_sent_all = send_all(flood, kPing + std::string(64 << 20, 'f')); });
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    flooder.join();
    EXPECT_FALSE(flood_sent_all);  // the service closed on it long before 64 MiB
    close(flood);
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpService, SlowSendersAreCutOffByTheBoundedWait) {
    TestServer server;
    int slow = connect_loopback(server.port());
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(send_all(slow, kPing));
    EXPECT_EQ(receive_all(slow), http_answer(200, "i am ok"));
    // One byte every 100 ms keeps the discarding going until its deadline.
    bool still_open = true;
    for (int i = 0; i < 200 && still_open; i++) {
        still_open = send(slow, "x", 1, MSG_NOSIGNAL) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(still_open);
    close(slow);
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpService, SilentClientsDoNotStopTheService) {
    TestServer server;
    // One connects and leaves without a word.
    int gone = connect_loopback(server.port());
    ASSERT_GE(gone, 0);
    close(gone);
    // One connects and waits without sending; the service gives up on it.
    int silent = connect_loopback(server.port());
    ASSERT_GE(silent, 0);
    // The next client is served beside it, at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(receive_all(silent), "");  // closed without an answer
    close(silent);
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_EQ(server.stop(), 0);
}

// The sockets of this process that lack close-on-exec.
int inheritable_sockets() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[64] = {0};
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::strncmp(target, "socket:", 7) != 0) continue;
        int flags = fcntl(std::atoi(entry->d_name), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) count++;
    }
    closedir(dir);
    return count;
}

// The service makes a slot before accept says whether a client waits, and
// closes every slot, with its log line, when it stops: one that never held a
// connection must say "none", whatever its memory held before (a run that
// stopped after such a slot read a stale route and crashed).
TEST(HttpService, ASlotThatNeverHeldAConnectionHoldsNothing) {
    alignas(HttpConnection) unsigned char memory[sizeof(HttpConnection)];
    std::memset(memory, 0xA5, sizeof memory);
    HttpConnection* c = new (memory) HttpConnection;
    EXPECT_EQ(c->phase, HttpPhase::Closed);
    EXPECT_EQ(c->socket, NET_INVALID_SOCKET);
    EXPECT_EQ(c->status, 0);
    EXPECT_FALSE(c->told);
    EXPECT_EQ(c->route, nullptr);
    EXPECT_EQ(c->streams, nullptr);
    EXPECT_EQ(c->bytes_sent, 0);
    EXPECT_FALSE(http_connection_under_way(*c));
    c->~HttpConnection();
}

TEST(HttpService, ProgramsTheHostStartsDoNotInheritThePort) {
    ASSERT_EQ(inheritable_sockets(), 0);
    TestServer server;
    EXPECT_EQ(inheritable_sockets(), 0);  // the listening socket
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpService, ClientsThatLeaveBeforeTheAnswerDoNotKillTheHost) {
    TestServer server;
    for (int i = 0; i < 20; i++) {
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /tts HTTP/1.1\r\n\r\n"));
        if (i % 2) {
            linger abort_on_close{1, 0};  // a reset instead of an orderly close
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        close(fd);
    }
    // Still alive (a SIGPIPE would have ended the process) and serving.
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpService, SendingToAVanishedPeerRaisesNoSignal) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    EXPECT_LT(net_send(pair[0], "x", 1), 0);  // SIGPIPE's default would end the test here
    close(pair[0]);
}

TEST(HttpService, ShutdownRouteAnswersThenStops) {
    FdCapture err;
    TestServer server;
    EXPECT_EQ(exchange(server.port(), "GET /shutdown HTTP/1.1\r\n\r\n"),
              http_answer(200, "Shutting down..."));
    ASSERT_TRUE(server.wait_for_end());
    EXPECT_EQ(server.result(), 0);
    EXPECT_EQ(g_server.running.load(), 0);
    EXPECT_EQ(g_server.listen_socket, NET_INVALID_SOCKET);
    const std::string log = err.text();
    EXPECT_EQ(log.substr(log.size() - 16), "Server stopped.\n");
}

// tts_start_server itself, on a thread of the test.
class StartedService {
public:
    explicit StartedService(int port)
        : thread_([this, port] {
              result_ = tts_start_server(port);
              ended_.store(true);
          }) {}
    ~StartedService() {
        if (thread_.joinable()) finish();
    }
    // Waits (bounded) until the service listens.
    bool wait_running() {
        for (int i = 0; i < 1000 && !ended_.load(); i++) {
            if (g_server.running.load() == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (bounded) for tts_start_server to return, and gives its result.
    int finish() {
        for (int i = 0; i < 1000 && !ended_.load(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended_.load()) {
            ADD_FAILURE() << "the service did not stop within 10 s";
            tts_shutdown();
            int fd = connect_loopback(g_server.listen_socket != NET_INVALID_SOCKET
                                          ? net_local_port(g_server.listen_socket)
                                          : 0);
            if (fd >= 0) close(fd);
        }
        thread_.join();
        return result_;
    }

private:
    std::atomic<bool> ended_{false};
    int result_ = 1;
    std::thread thread_;
};

TEST(HttpServiceStart, ShutdownFromAnotherThreadEndsTheLoop) {
    FdCapture err;
    StartedService service(0);  // any free port
    ASSERT_TRUE(service.wait_running());
    tts_shutdown();
    EXPECT_EQ(service.finish(), 0);
    EXPECT_EQ(err.text(),
              "TTS server listening on http://0.0.0.0:0\n"
              "Endpoints: /tts, /ping, /version, /shutdown\n"
              "Server stopped.\n");
    EXPECT_EQ(g_server.running.load(), 0);
    EXPECT_EQ(g_server.listen_socket, NET_INVALID_SOCKET);
}

TEST(HttpServiceStart, ShutdownBeforeTheStartDoesNotPreventIt) {
    tts_shutdown();
    TestServer server;
    EXPECT_EQ(exchange(server.port(), kPing), http_answer(200, "i am ok"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpServiceStart, PortsAbove65535UseTheirLow16Bits) {
    FdCapture err;
    const int port = free_loopback_port();
    StartedService service(65536 + port);
    ASSERT_TRUE(service.wait_running());
    EXPECT_EQ(net_local_port(g_server.listen_socket), port);
    EXPECT_EQ(exchange(port, kPing), http_answer(200, "i am ok"));
    tts_shutdown();
    EXPECT_EQ(service.finish(), 0);
    EXPECT_EQ(err.text().find(
                  "TTS server listening on http://0.0.0.0:" + std::to_string(65536 + port) + "\n"),
              0u);
}

TEST(HttpServiceStart, OccupiedPortFailsAndLeavesTheServiceIdle) {
    int occupier = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(occupier, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(occupier, 1), 0);
    socklen_t length = sizeof addr;
    getsockname(occupier, reinterpret_cast<sockaddr*>(&addr), &length);
    const int port = ntohs(addr.sin_port);

    FdCapture err;
    EXPECT_EQ(tts_start_server(port), -1);
    EXPECT_EQ(err.text(), "Failed to bind to port " + std::to_string(port) + "\n");
    EXPECT_EQ(g_server.running.load(), 0);
    EXPECT_EQ(g_server.listen_socket, NET_INVALID_SOCKET);
    close(occupier);
}

TEST(HttpServiceStart, RestartsOnTheSamePortAfterAStop) {
    const int port = free_loopback_port();
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        FdCapture err;
        StartedService service(port);
        ASSERT_TRUE(service.wait_running());
        // The served connection leaves the port in TIME_WAIT for the next run.
        EXPECT_EQ(exchange(port, kPing), http_answer(200, "i am ok"));
        tts_shutdown();
        EXPECT_EQ(service.finish(), 0);
        EXPECT_EQ(err.text().find("TTS server listening on http://0.0.0.0:" + std::to_string(port) +
                                  "\n"),
                  0u);
    }
}

}  // namespace
