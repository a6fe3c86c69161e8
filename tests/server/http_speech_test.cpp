// "/speak" without sockets: the options a query gives (ranges with their
// ends, decimal numbers only, speakers by number and by name), and the audio
// a worker makes into an exchange, sentence by sentence, stopping once the
// exchange is cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kelvomar.h"
#include "server/http_exchange.h"
#include "server/http_speech.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

struct Read {
    int status;
    HttpSpeech speech;
};

Read read_query(const std::string& query) {
    Read r;
    const char* error = nullptr;
    r.status = http_speech_read(query.c_str(), nullptr, 1 << 16, &r.speech, &error);
    if (r.status != 0) {
        EXPECT_NE(error, nullptr);
    }
    return r;
}

TEST(SpeakOptions, RangeEndsAreAcceptedAndOnlyDecimalNumbersAreRead) {
    struct Row {
        const char* query;
        int status;
        float rate;
        float volume;
    };
    const Row rows[] = {
        {"text=Hi", 0, 1.0f, 1.0f},
        {"text=Hi&rate=0.2", 0, 0.2f, 1.0f},  // the documented minimum, as a double is not 0.2f
        {"text=Hi&rate=10", 0, 10.0f, 1.0f},
        {"text=Hi&rate=.5", 0, 0.5f, 1.0f},
        {"text=Hi&volume=0&rate=2.", 0, 2.0f, 0.0f},
        {"text=Hi&volume=10", 0, 1.0f, 10.0f},
        {"text=Hi&rate=0.19", 400, 0, 0},
        {"text=Hi&rate=10.01", 400, 0, 0},
        {"text=Hi&volume=0x1p1", 400, 0, 0},
        {"text=Hi&volume=1e0", 400, 0, 0},
        {"text=Hi&rate=%2B2", 400, 0, 0},
        {"text=Hi&rate=+2", 400, 0, 0},  // "+" is a space
        {"text=Hi&rate=inf", 400, 0, 0},
        {"text=Hi&rate=nan", 400, 0, 0},
        {"text=Hi&rate=", 400, 0, 0},
        {"text=Hi&rate=1.2.3", 400, 0, 0},
        {"text=Hi&noise_w=-", 400, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        const Read r = read_query(row.query);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 0) {
            EXPECT_EQ(r.speech.params.rate, row.rate);
            EXPECT_EQ(r.speech.params.volume, row.volume);
        }
    }
}

TEST(SpeakOptions, SpeakersByNumberOrByNameAndVoicesById) {
    struct Row {
        const char* query;
        int status;
        int speaker;
        const char* name;
        const char* voice;
    };
    const Row rows[] = {
        {"text=Hi&speaker=3", 0, 3, "", ""},
        {"text=Hi&speaker=-1", 0, -1, "", ""},
        {"text=Hi&speaker=alice", 0, -1, "alice", ""},
        // A name that is a number can only be asked for by name.
        {"text=Hi&speaker_name=3922", 0, -1, "3922", ""},
        {"text=Hi&speaker=2&speaker_name=bob", 0, 2, "bob", ""},
        {"text=Hi&voice=en_US-demo", 0, -1, "", "en_US-demo"},
        {"text=Hi&speaker=0x0", 400, 0, "", ""},
        {"text=Hi&speaker=%2B0", 400, 0, "", ""},
        {"text=Hi&speaker=1.5", 400, 0, "", ""},
        {"text=Hi&speaker=-2", 400, 0, "", ""},
        {"text=Hi&speaker=1000001", 400, 0, "", ""},
        // Names from a peer never carry control characters toward a log.
        {"text=Hi&speaker=x%0A%5BTTS%5D%20text%3D%22forged%22%0DServer%20stopped.%1b%5b2J", 400, 0,
         "", ""},
        {"text=Hi&speaker_name=a%09b", 400, 0, "", ""},
        {"text=Hi&voice=v%7f", 400, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        const Read r = read_query(row.query);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 0) {
            EXPECT_EQ(r.speech.params.speaker, row.speaker);
            EXPECT_EQ(r.speech.speaker_name, row.name);
            EXPECT_EQ(r.speech.voice, row.voice);
        }
    }
}

TEST(SpeakOptions, TheTextComesFromTheBodyOrTheQueryWithinItsLimit) {
    HttpSpeech s;
    const char* error = nullptr;
    const std::string body(100, 'a');
    EXPECT_EQ(http_speech_read("rate=2", &body, 100, &s, &error), 0);
    EXPECT_EQ(s.text, body);
    EXPECT_EQ(http_speech_read("", &body, 99, &s, &error), 413);
    EXPECT_EQ(http_speech_read("text=a%00b", nullptr, 100, &s, &error), 400);
    EXPECT_EQ(http_speech_read("rate=1", nullptr, 100, &s, &error), 400);  // no text
    const std::string nul("a\0b", 3);
    EXPECT_EQ(http_speech_read("", &nul, 100, &s, &error), 400);
}

class SpeakRun : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(kelvomar_voice_load(source_path("voices/demo/demo.onnx").c_str(), &vp, &voice_),
                  KELVOMAR_OK);
        kelvomar_set_log_callback(shared_log_line, &log_);
    }
    void TearDown() override {
        kelvomar_set_log_callback(nullptr, nullptr);
        kelvomar_voice_free(voice_);
    }
    HttpSpeech speech(const std::string& text) {
        HttpSpeech s;
        kelvomar_synth_params_default(&s.params);
        s.text = text;
        return s;
    }
    kelvomar_voice* voice_ = nullptr;
    SharedLog log_;
};

// The worker waits while the exchange is full; once the client is gone (the
// loop cancels), it stops at the next sentence and ends the stream cut.
TEST_F(SpeakRun, ACancelledExchangeStopsTheSynthesisAtTheNextSentence) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "One more sentence to say. ";
    HttpExchange x;
    std::thread worker([&] { http_speech_run(x, voice_, speech(text), 600); });
    // Nothing takes the bytes: the buffer fills and the worker waits.
    bool full = false;
    for (int i = 0; i < 300 && !full; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(x.mutex);
        full = x.pending.size() >= HTTP_EXCHANGE_BUFFER_BYTES;
    }
    EXPECT_TRUE(full);
    http_exchange_cancel(x);
    worker.join();
    EXPECT_EQ(x.end, HttpExchangeEnd::Cut);
    EXPECT_EQ(x.pending.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_NE(x.pending.find("RIFF"), std::string::npos);
    EXPECT_GE(log_.count("Sentence 1 of 40:"), 1);
    EXPECT_EQ(log_.count("Sentence 40 of 40:"), 0);
    EXPECT_EQ(log_.count("the client stopped taking the audio"), 1);
}

TEST_F(SpeakRun, ACompleteStreamEndsWithTheLastChunkAndARefusalIsAnAnswer) {
    HttpExchange x;
    http_speech_run(x, voice_, speech("Hello there."), 600);
    EXPECT_EQ(x.end, HttpExchangeEnd::Complete);
    ASSERT_GT(x.pending.size(), 5u);
    EXPECT_EQ(x.pending.substr(x.pending.size() - 5), std::string("0\r\n\r\n", 5));

    HttpExchange refused;
    HttpSpeech unknown = speech("Hello there.");
    unknown.speaker_name = "nobody";
    http_speech_run(refused, voice_, unknown, 600);
    EXPECT_EQ(refused.end, HttpExchangeEnd::Answer);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.pending, "");

    // Past the audio cap the stream is cut, and the log says why.
    HttpExchange capped;
    http_speech_run(capped, voice_, speech("Hello there. And more after it."), 0.1);
    EXPECT_EQ(capped.end, HttpExchangeEnd::Answer);  // not even the first sentence fits
    EXPECT_EQ(capped.status, 413);                   // the request asks too much audio
    EXPECT_EQ(log_.count("audio too long: the limit is 0 seconds"), 1);
}

}  // namespace
