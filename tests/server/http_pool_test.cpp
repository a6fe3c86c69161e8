// A host's service with its synthesis workers, over real loopback sockets:
// health answered while every worker streams to clients that do not read,
// those clients dropped after the write stall, a client that leaves
// cancelling its synthesis, a full queue answered 503, several voices each
// speaking with its own, and requests cut short never spoken. Every wait is
// bounded. And the ends of a run: a drain letting a stream finish while it
// refuses what is new, a drain cutting what outlasts its bound, and a stop
// seen at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kelvomar.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Soon, for a loop that would otherwise see a stop only when its poll of a
// second ends.
constexpr int kPromptlyMs = 500;

std::string long_text() {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "This is one more sentence of a rather long text. ";
    return text;
}

std::string speak_post(const std::string& query, const std::string& body) {
    return "POST /speak" + query +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A client that sends its request and then reads nothing: with a small
// receive window, the service's bytes pile up on its side.
int idle_reader(int port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return -1;
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(fd, request);
    return fd;
}

// A client whose stream of text has begun, its first bytes in *head; -1
// when none came.
int stream_begun(int port, const std::string& text, std::string* head) {
    const int fd = connect_loopback(port);
    char bytes[64];
    ssize_t n = -1;
    if (fd >= 0 && send_all(fd, speak_post("", text))) n = recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    head->assign(bytes, static_cast<size_t>(n));
    return fd;
}

class PoolService : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_set_log_callback(shared_log_line, &log_);
        kelvomar_server_params_default(&params_);
    }
    void TearDown() override {
        if (server_ != nullptr) {
            kelvomar_server_stop(server_);
            if (thread_.joinable()) thread_.join();
            kelvomar_server_free(server_);
        }
        for (kelvomar_voice* v : voices_) kelvomar_voice_free(v);
        kelvomar_set_log_callback(nullptr, nullptr);
    }
    void load(const char* model) {
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        kelvomar_voice* v = nullptr;
        ASSERT_EQ(kelvomar_voice_load(source_path(model).c_str(), &vp, &v), KELVOMAR_OK);
        voices_.push_back(v);
    }
    // Starts the service on a free port with the voices loaded so far.
    void start() {
        params_.voices = voices_.data();
        params_.voice_count = static_cast<int>(voices_.size());
        ASSERT_EQ(kelvomar_server_start(&params_, &server_), KELVOMAR_OK);
        port_ = kelvomar_server_port(server_);
        std::packaged_task<int()> run([this] { return kelvomar_server_run(server_); });
        ran_ = run.get_future();
        thread_ = std::thread(std::move(run));
        for (int i = 0; i < 200 && ::exchange(port_, kPing) != http_answer(200, "i am ok"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SharedLog log_;
    std::vector<kelvomar_voice*> voices_;
    kelvomar_server_params params_;
    kelvomar_server* server_ = nullptr;
    // Whether the run returned KELVOMAR_OK within ms.
    bool run_ends_within(int ms) {
        return ran_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready &&
               ran_.get() == KELVOMAR_OK;
    }
    std::thread thread_;
    std::future<int> ran_;
    int port_ = 0;
};

TEST_F(PoolService, HealthIsAnsweredWhileEveryWorkerStreamsToClientsThatDoNotRead) {
    load("voices/demo/demo.onnx");
    params_.workers = 2;
    params_.queue_length = 0;
    params_.write_stall_ms = 3000;
    start();
    std::vector<int> stalled;
    for (int i = 0; i < 2; ++i) stalled.push_back(idle_reader(port_, speak_post("", long_text())));
    // Both workers are busy and then blocked on full buffers; the loop is not.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::time_point before = Clock::now();
        EXPECT_EQ(::exchange(port_, kPing), http_answer(200, "i am ok"));
        EXPECT_EQ(::exchange(port_, "GET /version HTTP/1.1\r\n\r\n"), http_answer(200, "1.0.0-c"));
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
    }
    // Every worker busy and no queue: a third request is turned away.
    const std::string busy = ::exchange(port_, speak_post("", "Hello there."));
    EXPECT_EQ(busy.compare(0, 16, "HTTP/1.1 503 OK\r"), 0) << busy.substr(0, 80);
    EXPECT_NE(busy.find("\r\nRetry-After: 2\r\n"), std::string::npos);
    // After the stall both are dropped, their workers stop at the next
    // sentence, and the service speaks again.
    std::string served;
    for (int i = 0; i < 100 && served.compare(0, 15, "HTTP/1.1 200 OK") != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        served = ::exchange(port_, speak_post("", "Hello there."));
    }
    EXPECT_NE(http_dechunk(served), "");
    // The other one's worker notices at its next write, about then too.
    for (int i = 0; i < 100 && log_.count("the client stopped taking the audio") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log_.count("the client stopped taking the audio"), 2);
    EXPECT_EQ(log_.count("Sentence 60 of 60"), 0);
    for (int fd : stalled) close(fd);
}

TEST_F(PoolService, AClientThatLeavesCancelsItsSynthesisAtTheNextSentence) {
    load("voices/demo/demo.onnx");
    params_.workers = 1;
    params_.queue_length = 0;
    start();
    std::string head;
    const int fd = stream_begun(port_, long_text(), &head);
    ASSERT_GE(fd, 0);
    close(fd);
    // The one worker is free long before 60 sentences could be made.
    std::string served;
    for (int i = 0; i < 100 && served.compare(0, 15, "HTTP/1.1 200 OK") != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        served = ::exchange(port_, speak_post("", "Hello there."));
    }
    EXPECT_NE(http_dechunk(served), "");
    EXPECT_EQ(log_.count("Sentence 60 of 60"), 0);
    EXPECT_EQ(log_.count("the client stopped taking the audio"), 1);
}

// A client that reads slowly but steadily (1.8 times the pace of playback,
// 4 KB at a time) takes nothing for long stretches of its small window, yet
// always takes something within the stall: it gets the whole stream.
TEST_F(PoolService, AClientReadingSlowlyButSteadilyGetsTheWholeStream) {
    load("voices/demo/demo.onnx");
    params_.write_stall_ms = 2000;
    start();
    const int fd = idle_reader(port_, speak_post("?rate=0.5", long_text().substr(0, 150)));
    ASSERT_GE(fd, 0);
    std::string received;
    const double bytes_per_second = 1.8 * 2 * 22050;
    const Clock::time_point began = Clock::now();
    char buffer[4096];
    while (Clock::now() - began < std::chrono::seconds(60)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_until(began + std::chrono::microseconds(static_cast<long long>(
                                                  received.size() / bytes_per_second * 1e6)));
    }
    close(fd);
    EXPECT_GT(http_dechunk(received).size(), 44u * 1000);
    EXPECT_EQ(log_.count("the client stopped taking the audio"), 0);
}

// However steadily a client reads, a connection lasts at most connection_ms:
// its stream is cut then (the client still reads what the kernel holds, so
// the time is taken from the service's line).
TEST_F(PoolService, AConnectionEndsAtItsTimeInAll) {
    load("voices/demo/demo.onnx");
    params_.connection_ms = 1500;
    params_.write_stall_ms = 60000;
    start();
    const Clock::time_point began = Clock::now();
    const int fd = idle_reader(port_, speak_post("", long_text()));
    ASSERT_GE(fd, 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        while (Clock::now() - began < std::chrono::seconds(30)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 200 KB a second
        }
    });
    for (int i = 0; i < 200 && log_.count("the client stopped taking the audio") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::duration cut = Clock::now() - began;
    reader.join();
    close(fd);
    EXPECT_EQ(log_.count("the client stopped taking the audio"), 1);
    EXPECT_GT(cut, std::chrono::milliseconds(1400));
    EXPECT_LT(cut, std::chrono::milliseconds(4000));
    EXPECT_GT(received.size(), 4096u);
    EXPECT_EQ(http_dechunk(received), "");  // no last chunk
    EXPECT_EQ(log_.count("Sentence 60 of 60"), 0);
}

TEST_F(PoolService, EachVoiceSpeaksWithItsOwnOutputAndIsListed) {
    load("voices/demo/demo.onnx");
    load("tests/fixtures/models/echo.onnx");
    start();
    const std::string text = "Hello there.";
    for (size_t i = 0; i < voices_.size(); ++i) {
        const std::string id = kelvomar_voice_id(voices_[i]);
        SCOPED_TRACE(id);
        kelvomar_audio* audio = nullptr;
        ASSERT_EQ(kelvomar_synthesize(voices_[i], text.c_str(), nullptr, &audio), KELVOMAR_OK);
        const std::string wav = http_dechunk(::exchange(port_, speak_post("?voice=" + id, text)));
        ASSERT_GT(wav.size(), 44u);
        const std::string samples = wav.substr(44);
        ASSERT_EQ(samples.size(), 2 * audio->sample_count);
        EXPECT_EQ(std::memcmp(samples.data(), audio->samples, samples.size()), 0);
        kelvomar_audio_free(audio);
        const std::string listed = ::exchange(port_, "GET /voices HTTP/1.1\r\n\r\n");
        EXPECT_NE(listed.find("\"id\":\"" + id + "\""), std::string::npos) << listed;
    }
    EXPECT_EQ(::exchange(port_, speak_post("?voice=nobody", text)),
              http_answer(404, "Not Found: no such voice"));
}

// The echo model's last sample is the speaker number it was given. A name
// that is a number is asked for by speaker_name; a name with control
// characters never reaches the log.
TEST_F(PoolService, SpeakersArePickedByNumberOrByName) {
    TempDir dir;
    std::string config = read_file(source_path("tests/fixtures/models/echo_sid.onnx.json"));
    config.insert(config.rfind('}'),
                  ", \"num_speakers\": 3, \"speaker_id_map\": {\"2\": 0, \"alice\": 1}");
    write_file(dir.file("named.onnx.json"), config);
    write_file(dir.file("named.onnx"),
               read_file(source_path("tests/fixtures/models/echo_sid.onnx")));
    kelvomar_voice_params vp;
    kelvomar_voice_params_default(&vp);
    vp.espeak_data_path = ESPEAK_DATA;
    kelvomar_voice* v = nullptr;
    ASSERT_EQ(kelvomar_voice_load(dir.file("named.onnx").c_str(), &vp, &v), KELVOMAR_OK);
    voices_.push_back(v);
    start();
    const struct {
        const char* query;
        int speaker;
    } rows[] = {{"?speaker=2", 2}, {"?speaker_name=2", 0}, {"?speaker=alice", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const std::string wav = http_dechunk(::exchange(port_, speak_post(row.query, "Hi.")));
        ASSERT_GT(wav.size(), 46u);
        const int16_t last = static_cast<int16_t>(static_cast<uint8_t>(wav[wav.size() - 2]) |
                                                  (static_cast<uint8_t>(wav.back()) << 8));
        EXPECT_EQ(last, row.speaker);
    }
    const std::string forged = ::exchange(
        port_,
        "GET /speak?text=Hi&speaker=x%0A%5BTTS%5D%20text%3D%22forged%22%0DServer%20stopped."
        "%1b%5b2J HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(forged.compare(0, 15, "HTTP/1.1 400 OK"), 0);
    EXPECT_EQ(log_.count("forged"), 0);
    EXPECT_EQ(log_.count("\x1b"), 0);
}

// A "/speak" whose header block never ended is not spoken as if it were
// complete: a request line alone, chunked, or without its length.
TEST_F(PoolService, RequestsCutShortAreRefusedNeverSpoken) {
    load("voices/demo/demo.onnx");
    start();
    const char* const unfinished[] = {
        "POST /speak HTTP/1.1\r\n",
        "POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n",
        "POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "GET /speak?text=Hi HTTP/1.1\r\nHost: 127.0.0.1\r\n",
    };
    std::vector<int> fds;
    for (const char* request : unfinished) {
        fds.push_back(connect_loopback(port_));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(send_all(fds.back(), request));
    }
    for (int fd : fds) {
        EXPECT_EQ(receive_all(fd), http_answer(408, "Request Timeout"));
        close(fd);
    }
    // Ended by the client instead of the deadline: a 400.
    const int fd = connect_loopback(port_);
    ASSERT_TRUE(send_all(fd, unfinished[0]));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(receive_all(fd), http_answer(400, "Bad Request"));
    close(fd);
    EXPECT_EQ(log_.count("[SPEAK]"), 0);
}

// A drain while one stream runs and one request waits for the only worker:
// the waiting one gets 503, a connection opened before the drain is told
// "stopping" by /health, a new one is refused, the stream ends complete,
// and then the run returns.
TEST_F(PoolService, ADrainFinishesTheStreamAndRefusesWhatIsNew) {
    load("voices/demo/demo.onnx");
    params_.workers = 1;
    params_.queue_length = 2;
    params_.drain_ms = 60000;
    start();
    // Its client reads nothing until the end, and the stream is larger than
    // what the service and the sockets buffer: it cannot finish early.
    std::string head;
    const int stream = stream_begun(port_, long_text(), &head);
    ASSERT_GE(stream, 0);
    // Each waiting request is refused in its route's shape, as a full queue
    // refuses it.
    // PCM, which every build encodes (the API's default, MP3, is not in all).
    const std::string speech = R"({"input":"Hello there.","voice":"demo","response_format":"pcm"})";
    const struct {
        std::string request;
        const char* body;
    } waits[] = {
        {speak_post("", "Hello there."), "Service Unavailable"},
        {"POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
             std::to_string(speech.size()) + "\r\n\r\n" + speech,
         "\"code\":\"overloaded\""},
    };
    int waiting[2];
    for (int i = 0; i < 2; ++i) {
        waiting[i] = connect_loopback(port_);
        ASSERT_TRUE(send_all(waiting[i], waits[i].request));
    }
    const int health = connect_loopback(port_);
    ASSERT_TRUE(send_all(health, "GET /health HTTP/1.1\r\n"));
    // Connections are taken in the order they came: once this one is
    // answered, the two before it are the service's.
    EXPECT_EQ(::exchange(port_, kPing), http_answer(200, "i am ok"));

    kelvomar_server_drain(server_);
    for (int i = 0; i < 2; ++i) {
        const std::string refused = receive_all(waiting[i]);
        EXPECT_EQ(refused.compare(0, 16, "HTTP/1.1 503 OK\r"), 0) << refused;
        EXPECT_NE(refused.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused;
        EXPECT_NE(refused.find(waits[i].body), std::string::npos) << refused;
    }
    EXPECT_EQ(::exchange(port_, kPing), "(no connection)");
    ASSERT_TRUE(send_all(health, "Host: 127.0.0.1\r\n\r\n"));
    const std::string stopping = receive_all(health);
    EXPECT_EQ(stopping.compare(0, 16, "HTTP/1.1 503 OK\r"), 0) << stopping.substr(0, 80);
    EXPECT_NE(stopping.find("{\"status\":\"stopping\"}"), std::string::npos);
    EXPECT_FALSE(run_ends_within(0));  // the stream still goes on

    bool clean = false;
    const std::string rest = head + receive_all(stream, &clean);
    EXPECT_TRUE(clean);
    // Its last chunk came, after all of its sentences.
    EXPECT_GT(http_dechunk(rest).size(), 44u + 2 * 63954 * 60);
    EXPECT_TRUE(run_ends_within(10000));
    EXPECT_EQ(log_.count("drain time is over"), 0);
    for (int fd : {stream, waiting[0], waiting[1], health}) close(fd);
    // A drained service does not listen again.
    EXPECT_EQ(kelvomar_server_run(server_), KELVOMAR_ERR_ARGUMENT);
}

// A stream longer than the drain's bound is cut there (no last chunk), and
// the run returns soon after, at the stream's next write. Its client reads
// only once the run returned: what the sockets held, not the whole.
TEST_F(PoolService, ADrainCutsWhatOutlastsItsBound) {
    load("voices/demo/demo.onnx");
    params_.drain_ms = 300;
    start();
    std::string received;
    const int fd = stream_begun(port_, long_text(), &received);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 200 && log_.count("Sentence 2 of ") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kelvomar_server_drain(server_);
    EXPECT_TRUE(run_ends_within(10000));
    received += receive_all(fd);
    close(fd);
    EXPECT_EQ(log_.count("Server drain time is over: 1 under way cut"), 1) << log_.text;
    EXPECT_GT(received.size(), 4096u);
    EXPECT_TRUE(http_dechunk(received).empty());  // no last chunk
    EXPECT_EQ(log_.count("Sentence 60 of 60"), 0);
    // Cut, and still told like any answer.
    EXPECT_EQ(log_.count(" POST /speak 200 "), 1) << log_.text;
}

// A stop wakes the loop rather than waiting for its poll, which waits a
// second at a time while nothing happens; each of three stops comes right
// after the loop went back to waiting. A drain of an idle service ends as
// soon.
TEST_F(PoolService, AStopOrADrainIsSeenAtOnce) {
    load("voices/demo/demo.onnx");
    start();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            std::packaged_task<int()> run([this] { return kelvomar_server_run(server_); });
            ran_ = run.get_future();
            thread_ = std::thread(std::move(run));
        }
        EXPECT_EQ(::exchange(port_, kPing), http_answer(200, "i am ok"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (round < 3)
            kelvomar_server_stop(server_);
        else
            kelvomar_server_drain(server_);
        EXPECT_TRUE(run_ends_within(kPromptlyMs));
        thread_.join();
    }
}

}  // namespace
