// The native interface (kelvomar.h) from a Windows host of kelvomar-tts.dll:
// a voice loaded with Windows paths, its sentences streamed and synthesized,
// a WAV file written, the failures and the log callback. espeak-ng is the
// scripted stand-in (fake_espeak_ng.cpp); the voice is the echo model, so the
// samples are exactly what the model was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvomar.h"
#include "native_test_util.h"
#include "test_support.h"
#include "windows_fixtures.h"

namespace {

class WindowsNative : public ::testing::Test {
protected:
    void TearDown() override { kelvomar_set_log_callback(nullptr, nullptr); }
};

int load_echo(const std::string& model, kelvomar_voice** out) {
    const std::string data = fake_espeak_data();
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = data.c_str();
    return kelvomar_voice_load(model.c_str(), &p, out);
}

TEST_F(WindowsNative, VoiceSynthesizesIntoABufferAndAWavFile) {
    LogLines log;
    kelvomar_set_log_callback(keep_line, &log);
    FdCapture err;
    const std::string model = echo_model();
    VoiceOwner v{nullptr};
    ASSERT_EQ(load_echo(model, &v.voice), KELVOMAR_OK) << kelvomar_last_error();
    EXPECT_EQ(kelvomar_voice_sample_rate(v.voice), 22050);
    EXPECT_STREQ(kelvomar_voice_espeak_voice(v.voice), "en-us");
    using Lines = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(log.lines,
              (Lines{{KELVOMAR_LOG_INFO,
                      "Loaded voice " + model + ": espeak voice en-us, 22050 Hz, 1 speaker"}}));

    kelvomar_audio* audio = nullptr;
    ASSERT_EQ(kelvomar_synthesize(v.voice, "Hello world.", nullptr, &audio), KELVOMAR_OK)
        << kelvomar_last_error();
    ASSERT_NE(audio, nullptr);
    const std::vector<int16_t> samples(audio->samples, audio->samples + audio->sample_count);
    EXPECT_EQ(samples, expected_hello_world_samples(true));
    EXPECT_EQ(audio->sample_rate, 22050);
    EXPECT_EQ(audio->sentence_count, 1);
    EXPECT_EQ(audio->split_sentences, 0);

    // A Windows path (drive, backslashes); writing again replaces the file.
    TempDir dir;
    const std::string wav = full_path(dir.file("native.wav"));
    ASSERT_NE(wav.find('\\'), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(kelvomar_wav_write(wav.c_str(), audio->samples, audio->sample_count,
                                     audio->sample_rate),
                  KELVOMAR_OK)
            << kelvomar_last_error();
        EXPECT_EQ(read_file(wav), expected_hello_world_wav(true));
    }
    kelvomar_audio_free(audio);
    EXPECT_EQ(err.text(), "") << "the log callback takes every line";
}

TEST_F(WindowsNative, SentencesArriveAsChunks) {
    VoiceOwner v{nullptr};
    ASSERT_EQ(load_echo(echo_model(), &v.voice), KELVOMAR_OK) << kelvomar_last_error();
    Stream s;
    ASSERT_EQ(stream(v.voice, " Hello world.\r\nHello world. ", &s), KELVOMAR_OK)
        << kelvomar_last_error();
    ASSERT_EQ(s.chunks.size(), 2u);
    std::vector<int16_t> first = expected_hello_world_samples(true);
    first.resize(first.size() + 4410, 0);  // 0.2 s at 22050 Hz after all but the last
    EXPECT_EQ(s.chunks[0].samples, first);
    EXPECT_EQ(s.chunks[1].samples, expected_hello_world_samples(true));
    for (int i = 0; i < 2; ++i) {
        const Chunk& c = s.chunks[static_cast<size_t>(i)];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.count, 2);
        EXPECT_EQ(c.text, "Hello world.");
        EXPECT_EQ(c.split, 0);
        EXPECT_EQ(c.last, i);
    }

    // A callback that asks to stop ends the synthesis after its chunk.
    Stream stopped;
    stopped.text = "Hello world. Hello world.";
    auto stop = [](const kelvomar_chunk* c, void* user) { return keep_chunk(c, user) + 1; };
    EXPECT_EQ(kelvomar_synthesize_stream(v.voice, stopped.text, nullptr, stop, &stopped),
              KELVOMAR_ERR_CANCELLED);
    EXPECT_EQ(stopped.chunks.size(), 1u);
}

TEST_F(WindowsNative, FailuresGiveACodeAMessageAndAnErrorLine) {
    TempDir dir;
    const std::string missing = full_path(dir.file("missing.onnx"));
    const std::string no_folder = full_path(dir.file("no\\such\\folder\\out.wav"));
    const int16_t one = 1;
    kelvomar_voice* voice = reinterpret_cast<kelvomar_voice*>(&dir);  // must be reset
    const struct {
        std::function<int()> call;
        int status;
        std::string detail;
        std::string line;  // the error line logged: the detail, or the writer's own
    } cases[] = {
        {[&] { return load_echo(missing, &voice); }, KELVOMAR_ERR_NOT_FOUND,
         "model file not found: " + missing, "model file not found: " + missing},
        {[&] { return kelvomar_wav_write(no_folder.c_str(), &one, 1, 22050); }, KELVOMAR_ERR_FILE,
         "cannot write WAV file: " + no_folder, "Cannot create WAV file: " + no_folder},
    };
    for (const auto& c : cases) {
        LogLines log;
        kelvomar_set_log_callback(keep_line, &log);
        FdCapture err;
        EXPECT_EQ(c.call(), c.status) << c.detail;
        EXPECT_EQ(kelvomar_last_error(), c.detail);
        ASSERT_FALSE(log.lines.empty()) << c.detail;
        EXPECT_EQ(log.lines.back(), std::make_pair(int{KELVOMAR_LOG_ERROR}, c.line));
        EXPECT_EQ(err.text(), "") << c.detail;
        kelvomar_set_log_callback(nullptr, nullptr);
    }
    EXPECT_EQ(voice, nullptr);
    EXPECT_FALSE(file_exists(no_folder));
    EXPECT_STREQ(kelvomar_status_message(KELVOMAR_ERR_NOT_FOUND), "file not found");
}

// Threads of a Windows host share a voice, and each sees its own last error
// (the DLL's thread-local state).
TEST_F(WindowsNative, ThreadsShareAVoiceAndKeepTheirOwnLastError) {
    VoiceOwner v{nullptr};
    ASSERT_EQ(load_echo(echo_model(), &v.voice), KELVOMAR_OK) << kelvomar_last_error();
    TempDir dir;
    const std::vector<int16_t> expected = expected_hello_world_samples(true);
    int mismatches[4] = {0, 0, 0, 0};
    std::string errors[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string missing =
                full_path(dir.file("missing" + std::to_string(t) + ".onnx"));
            kelvomar_voice* none = nullptr;
            if (t % 2 == 1) load_echo(missing, &none);
            for (int round = 0; round < 10; ++round) {
                kelvomar_audio* audio = nullptr;
                if (kelvomar_synthesize(v.voice, "Hello world.", nullptr, &audio) != KELVOMAR_OK ||
                    std::vector<int16_t>(audio->samples, audio->samples + audio->sample_count) !=
                        expected)
                    mismatches[t]++;
                kelvomar_audio_free(audio);
            }
            errors[t] = kelvomar_last_error();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        const std::string missing = full_path(dir.file("missing" + std::to_string(t) + ".onnx"));
        EXPECT_EQ(errors[t], t % 2 == 1 ? "model file not found: " + missing : "")
            << "thread " << t;
    }
}

// Debian builds no libFLAC, libopusenc, libmp3lame or expat for mingw-w64
// (the Linux builds have them all). A format this build lacks is refused
// before anything is created.
TEST_F(WindowsNative, AFormatTheBuildLacksIsRefused) {
    TempDir dir;
    int lacking = 0;
    for (int format = KELVOMAR_FORMAT_WAV; format <= KELVOMAR_FORMAT_MP3; ++format) {
        if (kelvomar_format_available(format)) continue;
        ++lacking;
        SCOPED_TRACE(kelvomar_format_name(format));
        kelvomar_encoder* e = nullptr;
        const std::string path = full_path(dir.file("out"));
        std::string sink;
        auto append = [](const void* bytes, size_t count, void* user) {
            static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
            return 0;
        };
        EXPECT_EQ(kelvomar_encoder_new(format, 22050, append, &sink, &e), KELVOMAR_ERR_UNSUPPORTED);
        EXPECT_EQ(kelvomar_encoder_open_file(format, 22050, path.c_str(), &e),
                  KELVOMAR_ERR_UNSUPPORTED);
        EXPECT_EQ(kelvomar_last_error(),
                  std::string("encoder: this build cannot write ") + kelvomar_format_name(format));
        EXPECT_EQ(e, nullptr);
        EXPECT_FALSE(file_exists(path));
        EXPECT_EQ(sink, "");
    }
    if (lacking == 0) GTEST_SKIP() << "this build has every format";
}

// Without expat, markup is refused as a feature the build lacks, not as a
// bad document, and nothing is spoken.
TEST_F(WindowsNative, MarkupIsRefusedWithoutItsReader) {
#if KELVOMAR_HAVE_EXPAT
    GTEST_SKIP() << "this build reads markup";
#endif
    VoiceOwner v{nullptr};
    ASSERT_EQ(load_echo(echo_model(), &v.voice), KELVOMAR_OK) << kelvomar_last_error();
    kelvomar_synth_params params;
    kelvomar_synth_params_default(&params);
    for (int ssml : {1, 0}) {  // asked for, and found by its <speak>
        SCOPED_TRACE(ssml);
        params.ssml = ssml;
        Stream s;
        EXPECT_EQ(stream(v.voice, "<speak>Hello world.</speak>", &s, &params),
                  KELVOMAR_ERR_UNSUPPORTED);
        EXPECT_STREQ(kelvomar_last_error(),
                     "this build reads no speech markup (it was built without expat)");
        EXPECT_TRUE(s.chunks.empty());
    }
}

}  // namespace
