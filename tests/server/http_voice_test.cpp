// "/tts" with a voice loaded: accepted names are written and answered with
// their name; refused names are answered 400 and nothing is written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kelvomar_tts.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"  // leak checks (sanitizer build)

namespace {

std::string tts_request(const std::string& query) {
    return "GET /tts?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

bool is_wav(const std::string& path) {
    const std::string bytes = read_file(path);
    return bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0 &&
           bytes.compare(8, 4, "WAVE") == 0;
}

// Runs the service in a fresh working directory with a voice loaded.
class VoiceService : public ::testing::Test {
protected:
    void load(const std::string& model, const std::string& config = "") {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_EQ(mkdir("out", 0755), 0);
        ASSERT_EQ(tts_load_model(source_path(model).c_str(),
                                 config.empty() ? nullptr : config.c_str(), ESPEAK_DATA),
                  0);
    }
    // The voice stays loaded until the process ends (each test has its own):
    // espeak-ng keeps heap blocks that its terminate does not free, and once
    // tts_cleanup has unloaded it the leak checker would count them as ours.
    // What the requests allocated must all be released by now.
    void TearDown() override {
        expect_no_leaks();
        if (!old_cwd_.empty()) {
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
    }
    TempDir dir_;
    TempDir outside_;  // a directory a request must not reach
    std::string old_cwd_;
};

TEST_F(VoiceService, AcceptedNamesAreWrittenAndAnswered) {
    load("tests/fixtures/models/echo.onnx");
    TestServer server;
    struct Row {
        const char* query;
        const char* name;  // the answer's body and the file written
    };
    const Row rows[] = {
        {"text=Good+morning&fileName=greeting.wav&speaker=-1", "greeting.wav"},
        {"text=Hello&fileName=my%20voice.wav", "my voice.wav"},
        {"text=Hi+there&fileName=out/a.wav&speed=1.5", "out/a.wav"},
        {"fileName=LOUD.WAV", "LOUD.WAV"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(exchange(server.port(), tts_request(row.query)), http_answer(200, row.name));
        EXPECT_TRUE(is_wav(dir_.file(row.name)));
    }
    EXPECT_EQ(http_answer(200, "my voice.wav").find("Content-Length: 12\r\n") != std::string::npos,
              true);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(VoiceService, RefusedNamesWriteNothing) {
    load("tests/fixtures/models/echo.onnx");
    FdCapture err;
    TestServer server;
    // outside_ and dir_ are siblings under the build's tmp folder.
    const std::string outside_name = outside_.path().substr(outside_.path().rfind('/') + 1);
    const std::string queries[] = {
        "fileName=" + outside_.file("abs.wav"),
        "fileName=../" + outside_name + "/up.wav",
        "fileName=%2E%2E%2F" + outside_name + "%2Fup2.wav",
        "fileName=out/../../" + outside_name + "/up3.wav",
        "fileName=..%5C" + outside_name + "%5Cup4.wav",
        "fileName=notes.txt",
        "fileName=C:up5.wav",
        "fileName=",
    };
    for (const std::string& q : queries) {
        SCOPED_TRACE(q);
        EXPECT_EQ(exchange(server.port(), tts_request(q)), http_answer(400, "Bad Request"));
    }
    EXPECT_EQ(server.stop(), 0);
    // Neither directory gained a file, and no synthesis was attempted.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + outside_.path() + "')\"").c_str()), 0);
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_.path() + "')\" = out").c_str()), 0);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "/out')\"").c_str()), 0);
    EXPECT_EQ(err.text().find("[TTS]"), std::string::npos);
}

// The echo voice answers [32767, n, IDs..., scales x 1000]: the sample after
// the first scale is the length scale the model was given. A peer's speed up
// to the limit is used; beyond it (infinity too), the voice's own 1.2.
TEST_F(VoiceService, LengthScaleFromAPeerIsBounded) {
    load("tests/fixtures/models/echo.onnx");
    TestServer server;
    const struct {
        const char* speed;
        int length_scale_x1000;
    } rows[] = {{"1.5", 1500},  {"5", 5000},   {"5.01", 1200}, {"1000", 1200},
                {"1e30", 1200}, {"inf", 1200}, {"0", 1200},    {"1", 1200}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.speed);
        const std::string query = std::string("text=Hi&fileName=s.wav&speed=") + row.speed;
        ASSERT_EQ(exchange(server.port(), tts_request(query)), http_answer(200, "s.wav"));
        WavFile wav;
        ASSERT_TRUE(parse_wav(read_file(dir_.file("s.wav")), &wav));
        ASSERT_GE(wav.samples.size(), 5u);
        EXPECT_EQ(wav.samples[wav.samples.size() - 2], row.length_scale_x1000);
    }
    EXPECT_EQ(server.stop(), 0);
}

// A request whose audio would be longer than the limit is refused before
// anything is written; a local tts_to_file call has no such limit. At a
// sample rate of 1 the demo voice's "Hello." lasts hours.
TEST_F(VoiceService, AudioBeyondTheLimitIsRefusedToAPeer) {
    std::string config = read_file(source_path("voices/demo/demo.onnx.json"));
    const size_t at = config.find("\"sample_rate\"");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, config.find_first_of(",}", at) - at, "\"sample_rate\": 1");
    const std::string config_path = outside_.file("slow.onnx.json");
    write_file(config_path, config);
    load("voices/demo/demo.onnx", config_path);
    {
        FdCapture err;
        TestServer server;
        EXPECT_EQ(exchange(server.port(), tts_request("text=Hello.&fileName=long.wav")),
                  http_answer(500, "TTS synthesis failed"));
        EXPECT_EQ(server.stop(), 0);
        const std::string log = err.text();
        const size_t line = log.find("Audio too long: ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_EQ(log.substr(line, log.find('\n', line) - line).substr(log.find(", ", line) - line),
                  ", the limit is 600.00");
        EXPECT_FALSE(file_exists(dir_.file("long.wav")));
    }
    EXPECT_EQ(tts_to_file("Hello.", "local.wav", 1.0f, -1), 0);
    EXPECT_TRUE(is_wav(dir_.file("local.wav")));
}

// Links planted in the working directory lead nowhere: the request fails and
// what they point to is untouched, the default name included.
TEST_F(VoiceService, PlantedLinksAreNotWrittenThrough) {
    load("tests/fixtures/models/echo.onnx");
    write_file(outside_.file("victim"), "precious");
    ASSERT_EQ(symlink(outside_.file("victim").c_str(), dir_.file("link.wav").c_str()), 0);
    ASSERT_EQ(symlink(outside_.file("victim").c_str(), dir_.file("output.wav").c_str()), 0);
    ASSERT_EQ(symlink(outside_.path().c_str(), dir_.file("linkdir").c_str()), 0);
    FdCapture err;
    TestServer server;
    for (const char* query : {"text=Hi&fileName=link.wav", "text=Hi", "fileName=linkdir/x.wav"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(exchange(server.port(), tts_request(query)),
                  http_answer(500, "TTS synthesis failed"));
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(read_file(outside_.file("victim")), "precious");
    EXPECT_FALSE(file_exists(outside_.file("x.wav")));
    EXPECT_NE(err.text().find("Cannot create WAV file: link.wav\n"), std::string::npos);
}

TEST_F(VoiceService, DemoVoiceAnswersWithTheDefaultFile) {
    load("voices/demo/demo.onnx");
    TestServer server;
    EXPECT_EQ(exchange(server.port(), "GET /tts HTTP/1.1\r\n\r\n"), http_answer(200, "output.wav"));
    EXPECT_TRUE(is_wav(dir_.file("output.wav")));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
