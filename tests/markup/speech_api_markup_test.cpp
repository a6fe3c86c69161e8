// Markup on the service's audio routes over real loopback sockets, through
// the echo model: the "ssml" member asks for markup or plain text (absent:
// the text's own "<speak" decides), a document that is not well-formed is
// the client's mistake, answered 400 in the API's shape with the parser's
// line and column, and <voice name> picks among the served voices.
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
        // The echo model thrice: "other" speaks with length scale 1.0 (the
        // echo's is 1.2), "wide" at another sample rate.
        const std::string model = read_file(fixture_model("echo"));
        const std::string config = read_file(fixture_model("echo") + ".json");
        write_file(dir_.file("other.onnx"), model);
        write_file(dir_.file("other.onnx.json"),
                   replaced(config, "\"length_scale\": 1.2", "\"length_scale\": 1.0"));
        write_file(dir_.file("wide.onnx"), model);
        write_file(dir_.file("wide.onnx.json"), replaced(config, "22050", "44100"));
        voices_[0] = echo_voice_load("echo");
        voices_[1] = load(dir_.file("other.onnx"));
        voices_[2] = load(dir_.file("wide.onnx"));
        for (kelvomar_voice* v : voices_) ASSERT_NE(v, nullptr);
        kelvomar_server_params p;
        kelvomar_server_params_default(&p);
        p.voices = voices_;
        p.voice_count = 3;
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

    static std::string replaced(std::string s, const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    }
    static kelvomar_voice* load(const std::string& model) {
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = ESPEAK_DATA;
        kelvomar_voice* voice = nullptr;
        EXPECT_EQ(kelvomar_voice_load(model.c_str(), &p, &voice), KELVOMAR_OK)
            << kelvomar_last_error();
        return voice;
    }
    // The length scales (x 1000) of the answer's runs: which voice spoke each.
    std::string scales(const std::string& answer) {
        EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.substr(0, 400);
        std::string out;
        for (const EchoPiece& p : echo_pieces(pcm_samples(http_dechunk(answer))))
            if (!p.silence) out += std::to_string(p.length_scale_k) + " ";
        return out;
    }

    TempDir dir_;
    kelvomar_voice* voices_[3] = {nullptr, nullptr, nullptr};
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

TEST_F(SpeechApiMarkup, AVoiceElementPicksAServedVoiceOfTheSameRate) {
    const struct {
        const char* voice;  // the request's
        const char* inner;  // the <voice name> of the middle sentence
        const char* scales;
    } cases[] = {
        {"echo", "other", "1200 1000 1200 "},
        {"other", "echo", "1000 1200 1000 "},
        {"echo", "wide", "1200 1200 1200 "},    // another sample rate: not picked
        {"echo", "nobody", "1200 1200 1200 "},  // not served: the call's voice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.voice) + " / " + c.inner);
        const std::string doc = std::string("<speak>Hello. <voice name='") + c.inner +
                                "'>Middle.</voice> Again.</speak>";
        EXPECT_EQ(
            scales(ask(R"("voice":")" + std::string(c.voice) + R"(","input":")" + doc + "\"")),
            c.scales);
        // /speak too (its text in the body of a POST).
        EXPECT_EQ(scales(::exchange(port_, "POST /speak?format=pcm&voice=" + std::string(c.voice) +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                               std::to_string(doc.size()) + "\r\n\r\n" + doc)),
                  c.scales);
    }
}

}  // namespace
