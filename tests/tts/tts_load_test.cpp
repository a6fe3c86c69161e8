// Voice loading, refusal, release and reloading, with the exact lines each
// step prints. Every test case runs in a process of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/voice_config.h"
#include "kelvomar_tts.h"
#include "test_support.h"
#include "voice/tts_voice.h"
#include "voice_test_util.h"

namespace {

// Checks the four lines of a successful load, allowing lines of espeak-ng's
// own between the second and the third.
void expect_load_lines(const std::string& err, const std::string& config_path,
                       const std::string& model_path) {
    std::vector<std::string> lines = split_lines(err);
    std::vector<std::string> head = split_lines(config_lines_of(config_path));
    ASSERT_GE(lines.size(), 4u) << err;
    EXPECT_EQ(lines[0], head[0]);
    EXPECT_EQ(lines[1], head[1]);
    EXPECT_EQ(lines[lines.size() - 2], "Loading ONNX model: " + model_path);
    EXPECT_EQ(lines.back(), "Model loaded successfully.");
    EXPECT_TRUE(ends_with(err, "\n"));
}

void expect_fully_loaded() {
    const kelvomar_voice* voice = tts_voice();
    ASSERT_NE(voice, nullptr);
    EXPECT_NE(voice->api, nullptr);
    EXPECT_NE(voice->env, nullptr);
    EXPECT_NE(voice->options, nullptr);
    EXPECT_NE(voice->session, nullptr);
    EXPECT_NE(voice->memory_info, nullptr);
}

// A voice is held whole or not at all: a failed load holds nothing.
void expect_objects_released() {
    EXPECT_EQ(tts_voice(), nullptr);
}

// The echo model answers with [32767, n, IDs..., scales x 1000]: a run that
// writes a file whose second sample is the ID count shows the echo voice ran.
void expect_echo_synthesises(const TempDir& dir) {
    const std::string wav = dir.file("echo.wav");
    ASSERT_EQ(tts_to_file("Hello.", wav.c_str(), 1.0f, -1), 0);
    WavFile file;
    ASSERT_TRUE(parse_wav(read_file(wav), &file));
    ASSERT_GE(file.samples.size(), 5u);
    EXPECT_EQ(file.samples[0], 32767);
    EXPECT_EQ(file.samples[1], static_cast<int16_t>(file.samples.size() - 5));
}

TEST(VoiceLoad, SuccessfulLoadPrintsFourLinesAndFillsTheState) {
    const std::string model = fixture_model("echo");
    FdCapture out(1);
    FdCapture err;
    ASSERT_EQ(tts_load_model(model.c_str(), nullptr, ESPEAK_DATA), 0);
    expect_load_lines(err.text(), model + ".json", model);
    expect_fully_loaded();
    EXPECT_FLOAT_EQ(tts_voice()->config.length_scale, 1.2f);
    EXPECT_EQ(out.text(), "");
}

TEST(VoiceLoad, SecondLoadIsRefusedAndTheVoiceStillSynthesises) {
    TempDir dir;
    ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0);
    const kelvomar_voice* before = tts_voice();
    OrtSession* const session = before->session;
    {
        FdCapture err;
        // Even a load that would fail for other reasons is refused first.
        EXPECT_EQ(tts_load_model(fixture_model("wave_basic").c_str(), nullptr, ESPEAK_DATA), -1);
        EXPECT_EQ(tts_load_model(nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(err.text(),
                  "Model already loaded. Call tts_cleanup() first.\n"
                  "Model already loaded. Call tts_cleanup() first.\n");
    }
    EXPECT_EQ(tts_voice(), before);
    EXPECT_EQ(tts_voice()->session, session);
    EXPECT_FLOAT_EQ(tts_voice()->config.length_scale, 1.2f);
    expect_echo_synthesises(dir);
}

TEST(VoiceLoad, CleanupThenLoadingAnotherVoiceSucceeds) {
    TempDir dir;
    ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0);
    expect_echo_synthesises(dir);
    {
        FdCapture out(1);
        FdCapture err;
        tts_cleanup();
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(out.text(), "");
    }
    expect_objects_released();

    // The demo voice, with espeak-ng found by the default search this time:
    // the phonemizer is initialised anew with this load's own data path.
    const std::string demo = demo_model();
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(demo.c_str(), nullptr, nullptr), 0);
        expect_load_lines(err.text(), demo + ".json", demo);
    }
    expect_fully_loaded();
    const std::string wav = dir.file("demo.wav");
    ASSERT_EQ(tts_to_file("Good morning.", wav.c_str(), 1.0f, -1), 0);
    WavFile file;
    ASSERT_TRUE(parse_wav(read_file(wav), &file));
    EXPECT_GT(file.samples.size(), 0u);
    tts_cleanup();
    expect_objects_released();
}

TEST(VoiceLoad, CleanupBeforeAnyLoadAndTwiceInARowPrintsNothing) {
    FdCapture out(1);
    FdCapture err;
    tts_cleanup();
    tts_cleanup();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(out.text(), "");
    expect_objects_released();
}

TEST(VoiceLoad, ConfigPathIsTheGivenOneOrTheModelPathWithJson) {
    TempDir dir;
    const std::string model = dir.file("voice.onnx");
    write_file(model, read_file(fixture_model("echo")));
    // Two configurations that tell apart which one was read.
    write_file(model + ".json",
               R"({"audio": {"sample_rate": 16000}, "espeak": {"voice": "en-us"}})");
    const std::string other = dir.file("other.json");
    write_file(other, R"({"audio": {"sample_rate": 8000}})");

    struct Row {
        const char* config;  // null: derived from the model path
        std::string expected_path;
        int expected_rate;
    };
    for (const Row& row : {Row{nullptr, model + ".json", 16000}, Row{other.c_str(), other, 8000}}) {
        SCOPED_TRACE(row.expected_path);
        FdCapture err;
        ASSERT_EQ(tts_load_model(model.c_str(), row.config, ESPEAK_DATA), 0);
        expect_load_lines(err.text(), row.expected_path, model);
        EXPECT_EQ(tts_voice()->config.sample_rate, row.expected_rate);
        tts_cleanup();
    }
}

TEST(VoiceLoad, MissingConfigFailsBeforeAnyRuntimeObject) {
    TempDir dir;
    const std::string model = dir.file("missing.onnx");
    const std::string explicit_config = dir.file("nowhere/voice.json");
    struct Row {
        const char* config;
        std::string path_used;
    };
    for (const Row& row :
         {Row{nullptr, model + ".json"}, Row{explicit_config.c_str(), explicit_config}}) {
        FdCapture err;
        EXPECT_EQ(tts_load_model(model.c_str(), row.config, ESPEAK_DATA), -1);
        EXPECT_EQ(err.text(), "Cannot open config: " + row.path_used +
                                  "\nFailed to parse model config: " + row.path_used + "\n");
        expect_objects_released();
    }
    // A configuration that is readable but not an object: the reader is silent.
    const std::string array_config = dir.file("array.json");
    write_file(array_config, "[1, 2]");
    FdCapture err;
    EXPECT_EQ(tts_load_model(model.c_str(), array_config.c_str(), ESPEAK_DATA), -1);
    EXPECT_EQ(err.text(), "Failed to parse model config: " + array_config + "\n");
}

// A FIFO without a writer, or a directory, as the model: refused at once,
// after the configuration, with a runtime error line as a missing model gets. Should a load wait on
// the FIFO after all, a watchdog opens it for writing once, which lets the
// load go on, and the test fails on the time it took.
TEST(VoiceLoad, ModelThatIsNotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string config = fixture_model("echo") + ".json";
    struct Row {
        std::string model, expected;
    };
    const std::string head = config_lines_of(config);
    const std::vector<Row> rows = {
        {fifo, head + "Loading ONNX model: " + fifo + "\nONNX Runtime error: " + fifo +
                   " is not a regular file"},
        {dir.path(), head + "Loading ONNX model: " + dir.path() +
                         "\nONNX Runtime error: " + dir.path() + " is not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (done.load()) return;
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        FdCapture err;
        const int rc = tts_load_model(row.model.c_str(), config.c_str(), ESPEAK_DATA);
        done.store(true);
        watchdog.join();
        EXPECT_EQ(rc, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(err.text(), row.expected + "\n");
        expect_objects_released();
        tts_cleanup();
    }
}

TEST(VoiceLoad, DerivedConfigPathIsCutAt1023Bytes) {
    // 1019 bytes of model path leave room for ".jso" only.
    const std::string model = "/" + std::string(1018, 'm');
    FdCapture err;
    EXPECT_EQ(tts_load_model(model.c_str(), nullptr, ESPEAK_DATA), -1);
    const std::string used = model + ".jso";
    EXPECT_EQ(err.text(),
              "Cannot open config: " + used + "\nFailed to parse model config: " + used + "\n");
}

TEST(VoiceLoad, NullModelPathIsRefusedWithAMessage) {
    FdCapture err;
    EXPECT_EQ(tts_load_model(nullptr, nullptr, ESPEAK_DATA), -1);
    EXPECT_EQ(err.text(), "No model path given\n");
    expect_objects_released();
}

// A model that the runtime cannot open: the load fails after creating the
// environment and the session options, and releases them itself.
class BrokenModel : public ::testing::TestWithParam<const char*> {};

TEST_P(BrokenModel, FailsWithTheRuntimeMessageAndHoldsNothing) {
    TempDir dir;
    const std::string name = GetParam();
    const std::string model =
        name == "missing" ? dir.file("missing.onnx") : fixture_model(GetParam());
    const std::string config = fixture_model("echo") + ".json";
    {
        FdCapture err;
        EXPECT_EQ(tts_load_model(model.c_str(), config.c_str(), ESPEAK_DATA), -1);
        const std::string text = err.text();
        const std::string head = config_lines_of(config);
        ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
        const std::string rest = text.substr(head.size());
        const std::string loading = "Loading ONNX model: " + model + "\n";
        ASSERT_EQ(rest.compare(0, loading.size(), loading), 0) << text;
        const std::string error = rest.substr(loading.size());
        EXPECT_EQ(error.rfind("ONNX Runtime error: ", 0), 0u) << text;
        EXPECT_GT(error.size(), std::string("ONNX Runtime error: \n").size()) << text;
        EXPECT_TRUE(ends_with(error, "\n"));
    }
    expect_objects_released();
    {
        FdCapture err;
        const std::string wav = dir.file("out.wav");
        EXPECT_EQ(tts_to_file("Hello.", wav.c_str(), 1.0f, -1), -1);
        EXPECT_EQ(err.text(), "No model loaded\n");
        EXPECT_FALSE(file_exists(wav));
    }
    {
        FdCapture err;
        tts_cleanup();
        EXPECT_EQ(err.text(), "");
    }
    expect_objects_released();
}

INSTANTIATE_TEST_SUITE_P(Models, BrokenModel, ::testing::Values("missing", "corrupt", "truncated"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(VoiceLoad, LoadAfterFailedLoadsLeaksNothing) {
    // Each failed load creates an environment and session options and
    // releases them again. Under the sanitizers anything left would show up
    // in the leak check at the end.
    TempDir dir;
    const std::string config = fixture_model("echo") + ".json";
    const std::string missing = dir.file("missing.onnx");
    for (int i = 0; i < 3; ++i) {
        FdCapture err;
        EXPECT_EQ(tts_load_model(missing.c_str(), config.c_str(), ESPEAK_DATA), -1);
        expect_objects_released();
    }
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0);
        expect_load_lines(err.text(), config, fixture_model("echo"));
    }
    expect_fully_loaded();
    expect_echo_synthesises(dir);
    expect_no_leaks();
}

TEST(VoiceLoad, EmptyConfigObjectGivesTheDefaults) {
    TempDir dir;
    const std::string config = dir.file("empty.json");
    write_file(config, "{}");
    const std::string model = fixture_model("echo");
    FdCapture err;
    ASSERT_EQ(tts_load_model(model.c_str(), config.c_str(), ESPEAK_DATA), 0);
    std::vector<std::string> lines = split_lines(err.text());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Loaded config: voice=en-us, sample_rate=22050, phonemes=0");
    EXPECT_EQ(lines[1], "Inference: noise_scale=0.667, length_scale=1.000, noise_w=0.800");
    EXPECT_EQ(lines.back(), "Model loaded successfully.");

    // With no phoneme ID map nothing can be encoded.
    FdCapture synth_err;
    const std::string wav = dir.file("out.wav");
    EXPECT_EQ(tts_to_file("Hello.", wav.c_str(), 1.0f, -1), -1);
    const std::vector<std::string> synth = split_lines(synth_err.text());
    ASSERT_EQ(synth.size(), 2u) << synth_err.text();
    EXPECT_EQ(synth[0].rfind("Phonemes: ", 0), 0u);
    EXPECT_EQ(synth[1], "Phoneme ID conversion failed");
    EXPECT_FALSE(file_exists(wav));
}

TEST(VoiceLoad, FailedEspeakInitialisationAddsNoLineOfItsOwn) {
    // An existing directory without espeak-ng data: espeak-ng refuses it.
    TempDir dir;
    const std::string model = fixture_model("echo");
    FdCapture err;
    EXPECT_EQ(tts_load_model(model.c_str(), nullptr, dir.path().c_str()), -1);
    const std::string text = err.text();
    const std::string head = config_lines_of(model + ".json");
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // espeak-ng names the file it missed on a line of its own; espeak_Initialize
    // then answers 0 instead of a sample rate.
    const std::vector<std::string> rest = split_lines(text.substr(head.size()));
    ASSERT_GE(rest.size(), 1u) << text;
    EXPECT_EQ(rest.back(), "Failed to initialize espeak-ng (code 0)") << text;
    for (const std::string& line : rest) EXPECT_EQ(line.find("ONNX"), std::string::npos) << text;
    expect_objects_released();
}

// The two entry points without an implementation answer the same whether a
// voice is loaded or not, and leave a loaded voice usable.
TEST(VoiceLoad, CloneAndConvertAlwaysFailWithTheirMessages) {
    TempDir dir;
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "not loaded");
        if (loaded) {
            ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0);
        }
        FdCapture out(1);
        FdCapture err;
        EXPECT_EQ(tts_to_file_clone("Hello.", "ref.wav", dir.file("a.wav").c_str()), -1);
        EXPECT_EQ(tts_voice_convert("src.wav", "target.wav", dir.file("b.wav").c_str()), -1);
        EXPECT_EQ(tts_to_file_clone(nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(tts_voice_convert(nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(err.text(),
                  "tts_to_file_clone: not implemented (requires XTTS ONNX model)\n"
                  "tts_voice_convert: not implemented (requires FreeVC ONNX model + WavLM)\n"
                  "tts_to_file_clone: not implemented (requires XTTS ONNX model)\n"
                  "tts_voice_convert: not implemented (requires FreeVC ONNX model + WavLM)\n");
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(tts_voice() != nullptr, loaded);
        EXPECT_FALSE(file_exists(dir.file("a.wav")));
        EXPECT_FALSE(file_exists(dir.file("b.wav")));
    }
    expect_echo_synthesises(dir);
}

TEST(VoiceLoad, NothingIsWrittenToStandardOutput) {
    TempDir dir;
    FdCapture out(1);
    FdCapture err;
    ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), nullptr, ESPEAK_DATA), 0);
    ASSERT_EQ(tts_to_file("Hello there.", dir.file("a.wav").c_str(), 1.0f, -1), 0);
    EXPECT_EQ(tts_to_file("", dir.file("b.wav").c_str(), 1.0f, -1), -1);
    EXPECT_EQ(tts_to_file("Hi.", dir.file("missing/c.wav").c_str(), 1.0f, -1), -1);
    tts_cleanup();
    EXPECT_EQ(tts_load_model(dir.file("missing.onnx").c_str(), nullptr, ESPEAK_DATA), -1);
    tts_cleanup();
    EXPECT_NE(err.text(), "");
    EXPECT_EQ(out.text(), "");
}

}  // namespace
