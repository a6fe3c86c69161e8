// What a failure logs: the native output contract over the generated models,
// one error line for each failure, and with a log callback set nothing on
// standard error, the runtime's own lines and the service's limit included.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "native_test_util.h"
#include "test_support.h"
#include "voice/speak_to_file.h"
#include "voice/tts_voice.h"
#include "voice_test_util.h"

namespace {

// speaker_table.onnx (make_speaker_table.py): "sid" required, two speakers;
// a speaker beyond them fails inside the run, where the runtime logs too.
const std::string SPEAKER_TABLE = KELVOMAR_SPEAKER_TABLE_MODEL;
const std::string ECHO_CONFIG = fixture_model("echo") + ".json";

size_t error_lines(const LogLines& log) {
    return static_cast<size_t>(std::count_if(log.lines.begin(), log.lines.end(), [](const auto& l) {
        return l.first == KELVOMAR_LOG_ERROR;
    }));
}

std::string joined(const LogLines& log) {
    std::string text;
    for (const auto& l : log.lines) text += std::to_string(l.first) + " " + l.second + "\n";
    return text;
}

// Collects the lines for its scope, standard error watched beside them.
struct Logged {
    LogLines log;
    FdCapture err;
    Logged() { kelvomar_set_log_callback(keep_line, &log); }
    ~Logged() { kelvomar_set_log_callback(nullptr, nullptr); }
};

TEST(NativeLog, OutputContractAndOneErrorLineEachFailure) {
    const struct {
        std::string model;
        std::string config;  // "" for the model's own
        int speaker;
        int load_status;
        int status;
        std::string detail;  // the start of kelvomar_last_error()
    } cases[] = {
        {fixture_model("wave_scalar"), "", -1, KELVOMAR_OK, KELVOMAR_ERR_OUTPUT,
         "Model output has no dimensions"},
        {fixture_model("wave_int"), "", -1, KELVOMAR_OK, KELVOMAR_ERR_OUTPUT,
         "Model output is not float32"},
        {fixture_model("corrupt"), "", -1, KELVOMAR_ERR_MODEL, KELVOMAR_OK, "cannot load model: "},
        {fixture_model("truncated"), "", -1, KELVOMAR_ERR_MODEL, KELVOMAR_OK,
         "cannot load model: "},
        {fixture_model("wave_empty"), "", -1, KELVOMAR_OK, KELVOMAR_OK, ""},
        {fixture_model("wave_zero_rows"), "", -1, KELVOMAR_OK, KELVOMAR_OK, ""},
        // The runtime logs this failure itself; its line is folded into ours.
        {SPEAKER_TABLE, ECHO_CONFIG, 5, KELVOMAR_OK, KELVOMAR_ERR_INFERENCE,
         "model run failed: Non-zero status code returned while running Gather node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Logged logged;
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        vp.config_path = c.config.empty() ? nullptr : c.config.c_str();
        kelvomar_voice* voice = nullptr;
        ASSERT_EQ(kelvomar_voice_load(c.model.c_str(), &vp, &voice), c.load_status)
            << kelvomar_last_error();
        VoiceOwner owner{voice};
        int status = c.load_status;
        kelvomar_audio* audio = nullptr;
        if (voice != nullptr) {
            kelvomar_synth_params sp;
            kelvomar_synth_params_default(&sp);
            sp.speaker = c.speaker;
            status = kelvomar_synthesize(voice, "Hello.", &sp, &audio);
            EXPECT_EQ(status, c.status) << kelvomar_last_error();
        }
        if (status == KELVOMAR_OK) {
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->sample_count, 0u);
            EXPECT_EQ(error_lines(logged.log), 0u) << joined(logged.log);
            kelvomar_audio_free(audio);
        } else {
            EXPECT_EQ(audio, nullptr);
            const std::string detail = kelvomar_last_error();
            EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << detail;
            EXPECT_EQ(error_lines(logged.log), 1u) << joined(logged.log);
            EXPECT_NE(std::find(logged.log.lines.begin(), logged.log.lines.end(),
                                std::make_pair(int{KELVOMAR_LOG_ERROR}, detail)),
                      logged.log.lines.end())
                << joined(logged.log);
        }
        EXPECT_EQ(logged.err.text(), "");
    }
}

// The seven functions' voice run without the speaker its model requires: the
// runtime's own line and ours reach the callback, plain, and file
// descriptor 2 stays empty.
TEST(NativeLog, RuntimeFailureOfTheSevenFunctionsReachesOnlyTheCallback) {
    TempDir dir;
    Logged logged;
    ASSERT_EQ(tts_load_model(SPEAKER_TABLE.c_str(), ECHO_CONFIG.c_str(), ESPEAK_DATA), 0);
    EXPECT_EQ(tts_to_file("Hello.", dir.file("a.wav").c_str(), 1.0f, -1), -1);
    ASSERT_EQ(tts_to_file("Hello.", dir.file("b.wav").c_str(), 1.0f, 1), 0);
    tts_cleanup();
    EXPECT_EQ(logged.err.text(), "");
    EXPECT_EQ(error_lines(logged.log), 1u) << joined(logged.log);
    const std::string text = joined(logged.log);
    EXPECT_NE(text.find("0 ONNX Runtime error: "), std::string::npos) << text;
    EXPECT_NE(text.find("Missing Input: sid"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no terminal colours: " << text;
    EXPECT_FALSE(file_exists(dir.file("a.wav")));
}

// The service's /tts refuses audio over its limit with a line of the log,
// not of standard error.
TEST(NativeLog, AudioOverTheServiceLimitIsALogLine) {
    TempDir dir;
    ASSERT_EQ(tts_load_model(fixture_model("wave_second").c_str(), nullptr, ESPEAK_DATA), 0);
    SynthesisBounds bounds;
    bounds.max_seconds = 0.5;  // wave_second makes one second
    Logged logged;
    const std::string wav = dir.file("long.wav");
    EXPECT_EQ(voice_speak_to_file(tts_voice(), "Hello.", wav.c_str(), 1.0f, -1, bounds), -1);
    EXPECT_EQ(logged.err.text(), "");
    ASSERT_FALSE(logged.log.lines.empty());
    EXPECT_EQ(logged.log.lines.back(),
              std::make_pair(int{KELVOMAR_LOG_ERROR},
                             std::string("Audio too long: 1.00 seconds, the limit is 0.50")));
    EXPECT_FALSE(file_exists(wav));
    tts_cleanup();
}

}  // namespace
