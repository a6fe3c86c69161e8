// Faults driven through the public functions end to end: a broken model file,
// a broken configuration file, a broken espeak-ng, and peers of the service
// that vanish before their answer or never speak. After each the library must
// report it, keep nothing loaded, and load and speak a good voice.
// (The modules' own tests cover each fault in more detail: tests/tts,
// tests/config, tests/phonemes, tests/audio and tests/server.)
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/voice_config.h"
#include "fake_espeak_log.h"
#include "kelvomar_tts.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice/tts_voice.h"
#include "voice_test_util.h"

namespace {

std::string echo_config() {
    return fixture_model("echo") + ".json";
}

// The echo model answers [32767, n, IDs..., scales x 1000]; a file whose
// second sample is its ID count shows that the voice ran.
::testing::AssertionResult echo_file(const std::string& path) {
    WavFile file;
    ::testing::AssertionResult parsed = parse_wav(read_file(path), &file);
    if (!parsed) return parsed;
    if (file.samples.size() < 5 || file.samples[0] != 32767 ||
        file.samples[1] != static_cast<int16_t>(file.samples.size() - 5))
        return ::testing::AssertionFailure() << path << " is not an answer of the echo model";
    return ::testing::AssertionSuccess();
}

// After a fault: the echo voice loads (over whatever a failed load left) and
// speaks, and tts_cleanup releases it.
void expect_good_voice_works(const TempDir& dir) {
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0)
            << err.text();
    }
    const std::string wav = dir.file("good.wav");
    {
        FdCapture err;
        ASSERT_EQ(tts_to_file("Hello there.", wav.c_str(), 1.0f, -1), 0) << err.text();
    }
    EXPECT_TRUE(echo_file(wav));
    tts_cleanup();
    EXPECT_EQ(tts_voice(), nullptr);
}

TEST(Faults, BrokenModelFileIsReportedAndAGoodOneLoadsAfterIt) {
    TempDir dir;
    const std::string empty = dir.file("empty.onnx");
    write_file(empty, "");
    const std::string directory = dir.file("directory.onnx");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string half = dir.file("half.onnx");
    const std::string echo = read_file(fixture_model("echo"));
    write_file(half, echo.substr(0, echo.size() / 2));
    const std::vector<std::string> models = {fixture_model("corrupt"), fixture_model("truncated"),
                                             half, empty, directory};
    const std::string head = config_lines_of(echo_config());
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        {
            FdCapture err;
            EXPECT_EQ(tts_load_model(model.c_str(), echo_config().c_str(), ESPEAK_DATA), -1);
            const std::string text = err.text();
            const std::string loading = head + "Loading ONNX model: " + model + "\n";
            ASSERT_EQ(text.compare(0, loading.size(), loading), 0) << text;
            const std::string rest = text.substr(loading.size());
            EXPECT_EQ(rest.rfind("ONNX Runtime error: ", 0), 0u) << text;
            EXPECT_TRUE(ends_with(rest, "\n")) << text;
        }
        EXPECT_EQ(tts_voice(), nullptr);
        {
            FdCapture err;
            const std::string wav = dir.file("refused.wav");
            EXPECT_EQ(tts_to_file("Hello.", wav.c_str(), 1.0f, -1), -1);
            EXPECT_EQ(err.text(), "No model loaded\n");
            EXPECT_FALSE(file_exists(wav));
        }
        // No tts_cleanup in between: the good load replaces what this one left.
        expect_good_voice_works(dir);
    }
}

// A configuration that is cut short, has a voice name that is not UTF-8, nests
// deeper than the reader follows, or is huge loads as far as it goes; an empty
// or non-JSON file is refused. Synthesis then runs or fails with its message.
TEST(Faults, BrokenConfigurationIsReadAsFarAsItGoesOrRefused) {
    TempDir dir;
    std::string echo = read_file(echo_config());
    const size_t last_brace = echo.rfind('}');
    ASSERT_NE(last_brace, std::string::npos);
    const std::string open_echo = echo.substr(0, last_brace);  // without the closing brace
    struct Row {
        const char* name;
        std::string text;
        int load;                // tts_load_model's result
        std::string load_err;    // its whole standard error, or "" for config lines + the rest
        int speak;               // tts_to_file's result after a successful load
        std::string speak_tail;  // the end of tts_to_file's standard error
    };
    const std::string path = dir.file("voice.json");
    const std::string refused = "Failed to parse model config: " + path + "\n";
    const std::string wav = dir.file("out.wav");
    const Row rows[] = {
        {"cut inside the phoneme ID map",
         R"({"audio":{"sample_rate":16000},"espeak":{"voice":"en-us"},)"
         R"("phoneme_id_map":{"_":[0],"^":[1],"$":[2],"h":[3)",
         0, "", 0, "Wrote " + wav},
        {"cut inside a string", R"({"espeak":{"voice":"en-)", 0, "", -1,
         "Failed to set espeak voice: en-\nPhonemization failed\n"},
        {"voice name not UTF-8", "{\"espeak\":{\"voice\":\"\xFF\xFE\x80\"}}", 0, "", -1,
         "Failed to set espeak voice: \xFF\xFE\x80\nPhonemization failed\n"},
        {"nested 100000 deep after the map", open_echo + ",\"x\":" + std::string(100000, '['), 0,
         "", 0, "Wrote " + wav},
        {"8 MiB string after the map", open_echo + ",\"x\":\"" + std::string(8 << 20, 'a') + "\"}",
         0, "", 0, "Wrote " + wav},
        {"empty", "", -1, refused, 0, ""},
        {"binary", std::string("\x00\xFF\x7F\x89PNG\r\n", 9), -1, refused, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(path, row.text);
        {
            FdCapture err;
            EXPECT_EQ(tts_load_model(fixture_model("echo").c_str(), path.c_str(), ESPEAK_DATA),
                      row.load);
            const std::string text = err.text();
            if (row.load != 0) {
                EXPECT_EQ(text, row.load_err);
            } else {
                const std::string head = config_lines_of(path);
                EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
                EXPECT_TRUE(ends_with(text, "Model loaded successfully.\n")) << text;
            }
        }
        if (row.load == 0) {
            FdCapture err;
            std::remove(wav.c_str());
            EXPECT_EQ(tts_to_file("Hello.", wav.c_str(), 1.0f, -1), row.speak);
            const std::string text = err.text();
            if (row.speak == 0) {
                EXPECT_NE(text.find(row.speak_tail), std::string::npos) << text;
                WavFile file;
                EXPECT_TRUE(parse_wav(read_file(wav), &file));
            } else {
                EXPECT_TRUE(ends_with(text, row.speak_tail)) << text;
                EXPECT_FALSE(file_exists(wav));
            }
        }
        tts_cleanup();
    }
    expect_good_voice_works(dir);
}

// espeak-ng that lacks a function, or whose initialisation fails: the load
// stops at the phonemizer with its line, creates no runtime object, and the
// real espeak-ng loads in the next call.
TEST(Faults, BrokenEspeakIsReportedAndTheRealOneLoadsAfterIt) {
    TempDir dir;
    struct Row {
        const char* variant;
        const char* line;
    };
    const Row rows[] = {
        {"noterminate", "Failed to resolve espeak-ng functions\n"},
        {"initfail", "Failed to initialize espeak-ng (code -3)\n"},
    };
    const std::string head = config_lines_of(echo_config());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variant);
        const std::string data = fake_espeak_data(row.variant);
        for (int attempt = 0; attempt < 3; ++attempt) {
            FdCapture err;
            EXPECT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, data.c_str()), -1);
            EXPECT_EQ(err.text(), head + row.line);
            EXPECT_EQ(tts_voice(), nullptr);
        }
        expect_good_voice_works(dir);
    }
}

std::string tts_request(const std::string& query) {
    return "GET /tts?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// With a voice loaded: a peer that connects and says nothing holds the service
// only for its bounded wait; peers that send a /tts request and leave (with a
// reset or an orderly close) before their answer cost one synthesis each and
// no signal. The service answers the next clients and stops on request.
TEST(Faults, ServicePeersThatVanishOrStaySilentLeaveItServing) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0)
            << err.text();
    }
    {
        FdCapture err;  // the service's request lines
        TestServer server;
        ASSERT_GT(server.port(), 0);

        const int silent = connect_loopback(server.port());
        ASSERT_GE(silent, 0);
        std::string long_text;
        for (int i = 0; i < 40; ++i) long_text += "The+quick+brown+fox+jumps+over+the+dog.+";
        std::vector<std::string> orderly;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "gone" + std::to_string(i) + ".wav";
            const int fd = connect_loopback(server.port());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(send_all(fd, tts_request("text=" + long_text + "&fileName=" + name)));
            if (i % 2 == 0) {
                linger reset{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            } else {
                orderly.push_back(name);
            }
            close(fd);
        }

        EXPECT_EQ(exchange(server.port(), tts_request("text=Still+here.&fileName=after.wav")),
                  http_answer(200, "after.wav"));
        EXPECT_TRUE(echo_file(dir.file("after.wav")));
        // The silent peer was dropped without an answer once its wait ran out.
        bool clean = false;
        EXPECT_EQ(receive_all(silent, &clean), "");
        close(silent);
        // An orderly close leaves the request readable: those were synthesised
        // in full, though nobody was left to read the answer.
        for (const std::string& name : orderly) EXPECT_TRUE(echo_file(dir.file(name))) << name;

        EXPECT_EQ(exchange(server.port(), "GET /ping HTTP/1.1\r\n\r\n"),
                  http_answer(200, "i am ok"));
        EXPECT_EQ(exchange(server.port(), "GET /shutdown HTTP/1.1\r\n\r\n"),
                  http_answer(200, "Shutting down..."));
        EXPECT_TRUE(server.wait_for_end());
        EXPECT_EQ(server.result(), 0);
    }
    tts_cleanup();
    EXPECT_EQ(chdir(cwd), 0);
}

}  // namespace
