// Markup on "POST /v1/audio/speech" over real loopback sockets, through the
// echo model: the "ssml" member asks for markup or plain text (absent: the
// text's own "<speak" decides), and a document that is not well-formed is
// the client's mistake, answered 400 in the API's shape with the parser's
// line and column.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "echo_voice.h"
#include "kelvomar.h"
#include "server_test_util.h"

namespace {

// Single quotes inside, so that the document sits in a JSON string as it is.
const char* const DOCUMENT = "<speak>Hello <break time='2s'/> world.</speak>";

std::string speech_request(const std::string& body) {
    return "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string body_of(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

std::vector<int16_t> pcm_samples(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<int16_t>(lo | (hi << 8));  // the format is little-endian
    }
    return out;
}

// "run" and "silence" for each piece, and the silences' lengths.
std::string shape_of(const std::vector<EchoPiece>& pieces) {
    std::string out;
    for (const EchoPiece& p : pieces)
        out += p.silence ? "silence " + std::to_string(p.samples) + " " : std::string("run ");
    return out;
}

class SpeechApiMarkup : public ::testing::Test {
protected:
    void SetUp() override {
        voices_[0] = echo_voice_load("echo");
        voices_[1] = echo_voice_load("echo_sid");
        ASSERT_NE(voices_[0], nullptr);
        ASSERT_NE(voices_[1], nullptr);
        kelvomar_server_params p;
        kelvomar_server_params_default(&p);
        p.voices = voices_;
        p.voice_count = 2;
        server_ = std::make_unique<PublicServer>();
        ASSERT_TRUE(server_->start(p)) << kelvomar_last_error();
        port_ = server_->port();
    }
    void TearDown() override {
        server_.reset();  // stops serving before the voices go
        for (kelvomar_voice* v : voices_) kelvomar_voice_free(v);
    }
    std::string ask(const std::string& members) {
        return ::exchange(
            port_, speech_request(R"({"model":"tts-1","response_format":"pcm",)" + members + "}"));
    }
    // The answer's audio as pieces of the echo model's runs and silences.
    std::string shape(const std::string& members) {
        const std::string a = ask(members);
        EXPECT_EQ(a.compare(0, 15, "HTTP/1.1 200 OK"), 0) << a.substr(0, 400);
        return shape_of(echo_pieces(pcm_samples(http_dechunk(a))));
    }

    kelvomar_voice* voices_[2] = {nullptr, nullptr};
    std::unique_ptr<PublicServer> server_;
    int port_ = 0;
};

TEST_F(SpeechApiMarkup, TheSsmlMemberAsksForMarkupOrPlainText) {
    const std::string doc = std::string(R"("input":")") + DOCUMENT + "\"";
    const std::string two_seconds = "run silence 44100 run ";  // to the sample at 22050 Hz
    EXPECT_EQ(shape(doc + R"(,"ssml":true)"), two_seconds);
    EXPECT_EQ(shape(doc), two_seconds);                      // begins with <speak
    EXPECT_EQ(shape(doc + R"(,"ssml":null)"), two_seconds);  // null: not given
    EXPECT_EQ(shape(doc + R"(,"ssml":false)"), "run ");      // the tags are text
    EXPECT_EQ(shape(R"("input":"<p>Hello <break time='2s'/> world.</p>","ssml":true)"),
              two_seconds);
    EXPECT_EQ(shape(R"("input":"<p>Hello <break time='2s'/> world.</p>")"), "run ");
}

TEST_F(SpeechApiMarkup, AMalformedDocumentIsTheClientsMistakeWithItsPlace) {
    for (const char* format : {"pcm", "wav"}) {
        for (const char* how : {"", R"(,"stream_format":"sse")", R"(,"timestamps":true)"}) {
            SCOPED_TRACE(std::string(format) + how);
            const std::string a = ::exchange(
                port_, speech_request(std::string(R"({"input":"<speak>Hello <break time='2s'> )"
                                                  R"(world.</speak>","ssml":true,)"
                                                  R"("response_format":")") +
                                      format + "\"" + how + "}"));
            EXPECT_EQ(a.compare(0, 12, "HTTP/1.1 400"), 0) << a.substr(0, 400);
            const std::string body = body_of(a);
            EXPECT_EQ(body.compare(0, 19, "{\"error\":{\"message\""), 0) << body;
            EXPECT_NE(body.find("line 1, column 40: mismatched tag"), std::string::npos) << body;
        }
    }
    // The service goes on serving.
    EXPECT_EQ(shape(R"("input":"Hello.")"), "run ");
}

}  // namespace
