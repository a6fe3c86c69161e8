// "/speak" on a real loopback connection: a client that drains slowly but
// steadily gets the whole stream, and the first sentence leaves before the
// last is made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "engine_test_util.h"
#include "kelvomar.h"
#include "server/http_speech.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of one loopback TCP connection; the service's end non-blocking.
struct Connection {
    int service = -1;
    int client = -1;
    Connection() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            client = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(client, reinterpret_cast<sockaddr*>(&a), len) == 0)
                service = accept(listener, nullptr, nullptr);
        }
        close(listener);
        if (service >= 0) fcntl(service, F_SETFL, fcntl(service, F_GETFL) | O_NONBLOCK);
        const timeval limit{30, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Connection() {
        if (service >= 0) close(service);
        if (client >= 0) close(client);
    }
};

struct LogLines {
    std::mutex mutex;
    std::string text;
};

void collect_log(int, const char* line, void* user) {
    auto* log = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->text += line;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class SpeakStream : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(kelvomar_voice_load(source_path("voices/demo/demo.onnx").c_str(), &vp, &voice_),
                  KELVOMAR_OK);
        kelvomar_set_log_callback(collect_log, &log_);
    }
    void TearDown() override {
        kelvomar_set_log_callback(nullptr, nullptr);
        kelvomar_voice_free(voice_);
    }
    HttpSpeech speech(const std::string& text, float rate) {
        HttpSpeech s;
        kelvomar_synth_params_default(&s.params);
        s.params.rate = rate;
        s.text = text;
        return s;
    }
    kelvomar_voice* voice_ = nullptr;
    LogLines log_;
};

TEST_F(SpeakStream, AClientDrainingSlowlyButSteadilyGetsTheWholeStream) {
    Connection c;
    ASSERT_GE(c.service, 0);
    // A large send buffer fills at once and reports room only after about a
    // third of it drained, which at this pace takes longer than the service
    // waits for a client that takes nothing; a small receive window keeps
    // the bytes in it.
    const int send_buffer = 768 * 1024;
    const int receive_buffer = 8 * 1024;
    ASSERT_EQ(setsockopt(c.service, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
    ASSERT_EQ(setsockopt(c.client, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer),
              0);
    std::string received;
    std::thread reader([&] {
        // 1.8 times the pace of playback, 4 KB at a time, for at most 60 s.
        const double bytes_per_second = 1.8 * 2 * 22050;
        const Clock::time_point start = Clock::now();
        char buffer[4096];
        while (Clock::now() - start < std::chrono::seconds(60)) {
            const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(
                                                      received.size() / bytes_per_second * 1e6)));
        }
    });
    const std::string sentence =
        "Hello there, this is a rather long sentence that goes on and on for a while. ";
    const HttpSpeechResult result =
        http_speech_stream(c.service, voice_, speech(sentence + sentence + sentence, 0.25f));
    shutdown(c.service, SHUT_WR);
    reader.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(count_of(log_.text, "the client stopped taking the audio"), 0);
    ASSERT_GT(received.size(), 5u);
    EXPECT_EQ(received.substr(received.size() - 5), std::string("0\r\n\r\n", 5));
    EXPECT_GT(received.size(), static_cast<size_t>(2 * result.samples));
}

TEST_F(SpeakStream, TheFirstSentenceLeavesBeforeTheLastIsMade) {
    Connection c;
    ASSERT_GE(c.service, 0);
    std::string first;
    std::thread reader([&] {
        // Only the status line and the start of the first chunk, then away.
        char buffer[4096];
        while (first.find("RIFF") == std::string::npos) {
            const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            first.append(buffer, static_cast<size_t>(n));
        }
        close(c.client);
        c.client = -1;
    });
    std::string text;
    for (int i = 0; i < 40; ++i) text += "One more sentence to say. ";
    const HttpSpeechResult result = http_speech_stream(c.service, voice_, speech(text, 1.0f));
    reader.join();
    EXPECT_EQ(first.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(result.status, -1);
    // Made one by one as they are sent: the stream stopped with sentences
    // still to make.
    EXPECT_GE(count_of(log_.text, "Sentence 1 of 40:"), 1);
    EXPECT_EQ(count_of(log_.text, "Sentence 40 of 40:"), 0);
}

}  // namespace
