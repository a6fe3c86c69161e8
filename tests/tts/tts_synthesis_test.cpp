// Synthesis end to end through small fixture models: what the model receives
// (the echo models send their inputs back as the waveform), the peak
// normalisation of fixed waveforms, and the lines and results of each path.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "config/voice_config.h"
#include "kelvomar_tts.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "test_support.h"
#include "voice/synthesis.h"
#include "voice/tts_voice.h"
#include "voice_test_util.h"

namespace {

void load(const std::string& model) {
    FdCapture err;  // the load's own lines are checked elsewhere
    ASSERT_EQ(tts_load_model(model.c_str(), nullptr, ESPEAK_DATA), 0) << err.text();
}

VoiceConfig read_config(const std::string& path) {
    VoiceConfig config;
    EXPECT_EQ(voice_config_load(path.c_str(), &config), 0) << path;
    return config;
}

struct Outcome {
    int result;
    std::string err;
};

Outcome speak(const char* text, const std::string& wav, float speed, int speaker) {
    FdCapture err;
    int result = tts_to_file(text, wav.c_str(), speed, speaker);
    return {result, err.text()};
}

WavFile read_wav(const std::string& path) {
    WavFile file;
    EXPECT_TRUE(parse_wav(read_file(path), &file)) << path;
    return file;
}

// espeak-ng's own IPA for text, from the espeak-ng program in a process of its
// own (this process must not load a second copy of the library), with the
// unreachable sound server the library gives espeak-ng's probe.
std::string espeak_ipa(const std::string& text) {
    const std::string command = "espeak-ng --ipa -q -v en-us '" + text + "'";
    const bool blocked = phonemizer_sound_probe_block();
    FILE* pipe = popen(command.c_str(), "r");
    phonemizer_sound_probe_unblock(blocked);
    if (pipe == nullptr) return "";
    std::string out;
    char buf[256];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    pclose(pipe);
    return out;
}

// A plain UTF-8 decoder, independent of the engine's.
std::vector<int32_t> utf8_codepoints(const std::string& s) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        int32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// What the echo model shows of its inputs.
struct Echo {
    std::vector<int64_t> ids;
    int64_t length = 0;
    std::vector<int> scales_k;  // each scale x 1000, truncated
    bool has_speaker = false;
    int speaker = 0;
};

Echo decode_echo(const std::vector<int16_t>& s, bool with_speaker) {
    Echo echo;
    const size_t extra = with_speaker ? 6 : 5;
    EXPECT_GE(s.size(), extra);
    if (s.size() < extra) return echo;
    EXPECT_EQ(s[0], 32767);  // full scale: the gain was exactly 1
    echo.length = s[1];
    echo.ids.assign(s.begin() + 2, s.end() - (extra - 2));
    echo.scales_k.assign(s.end() - (extra - 2), s.end() - (with_speaker ? 1 : 0));
    echo.has_speaker = with_speaker;
    if (with_speaker) echo.speaker = s.back();
    return echo;
}

// The model computes scale * 1000 in float32; the engine truncates.
int scale_k(float scale) {
    return static_cast<int>(scale * 1000.0f);
}

std::string wrote_line(const std::string& path, int64_t samples, int rate) {
    char buf[1200];
    std::snprintf(buf, sizeof buf, "Wrote %s (%.2f seconds)\n", path.c_str(),
                  static_cast<double>(static_cast<float>(samples) / static_cast<float>(rate)));
    return buf;
}

// Every synthesis test ends with a leak check: whatever a call creates is
// released before it returns, on every path.
class Synthesis : public ::testing::Test {
protected:
    void TearDown() override { expect_no_leaks(); }
};

TEST_F(Synthesis, EchoModelReceivesTheIdsOfEspeakPhonemes) {
    const std::string sentence =
        "The quick brown fox jumps over the lazy dog. Is it raining, or not?";
    // The espeak-ng program prints each clause's phonemes on a line of its own
    // (checked with espeak-ng 1.51: "ðə kwˈɪk ... dˈɑːɡ\nɪz ɪt ɹˈeɪnɪŋ\nɔːɹ nˈɑːt\n"),
    // while the engine joins the clauses with nothing between them; dropping
    // the line breaks gives the engine's sequence.
    std::string ipa = espeak_ipa(sentence);
    ASSERT_FALSE(ipa.empty());
    std::string joined;
    for (char c : ipa)
        if (c != '\n') joined += c;
    const std::vector<int32_t> phonemes = utf8_codepoints(joined);

    const std::string model = fixture_model("echo");
    const VoiceConfig config = read_config(model + ".json");
    std::vector<int64_t> expected(MAX_PHONEME_IDS);
    const int n = phoneme_ids_encode(phonemes.data(), static_cast<int>(phonemes.size()), &config,
                                     expected.data(), MAX_PHONEME_IDS);
    ASSERT_GT(n, 0);
    expected.resize(n);
    // Every phoneme of this English sentence is in the map: one ID and one pad
    // each, plus '^', '_' and '$'.
    EXPECT_EQ(n, 2 * static_cast<int>(phonemes.size()) + 3);

    load(model);
    TempDir dir;
    const std::string wav = dir.file("echo.wav");
    FdCapture out(1);
    const Outcome run = speak(sentence.c_str(), wav, 1.0f, -1);
    ASSERT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(out.text(), "");

    const WavFile file = read_wav(wav);
    EXPECT_EQ(file.sample_rate, config.sample_rate);
    const Echo echo = decode_echo(file.samples, false);
    EXPECT_EQ(echo.ids, expected);
    EXPECT_EQ(echo.length, n);
    EXPECT_EQ(echo.scales_k, (std::vector<int>{scale_k(config.noise_scale), scale_k(1.2f),
                                               scale_k(config.noise_w)}));

    // The five lines of a successful call, in order.
    const int64_t samples = n + 5;
    EXPECT_EQ(run.err, "Phonemes: " + std::to_string(phonemes.size()) + " codepoints\n" +
                           "Phoneme IDs: " + std::to_string(n) + "\n" +
                           "Running ONNX inference...\n" + "Generated " + std::to_string(samples) +
                           " audio samples\n" + wrote_line(wav, samples, config.sample_rate));
}

// espeak-ng holds back a one-letter word, digit or sign that ends the text
// after a clause break, and would give it out with the next text instead.
TEST_F(Synthesis, ALastOneLetterWordIsSpokenWithItsOwnText) {
    load(fixture_model("echo"));
    TempDir dir;
    const std::string wav = dir.file("held.wav");
    auto ids_of = [&](const char* text) {
        const Outcome run = speak(text, wav, 1.0f, -1);
        EXPECT_EQ(run.result, 0) << text << ": " << run.err;
        return decode_echo(read_wav(wav).samples, false).ids;
    };
    const std::vector<int64_t> hello = ids_of("Hello.");
    const std::vector<int64_t> hi = ids_of("Hi.");
    struct Row {
        const char* text;
        const char* spaced;  // the same text with a trailing space, never held back
    };
    const Row rows[] = {{"Hi. X", "Hi. X "}, {"Hi: 5", "Hi: 5 "}, {"Hi... I", "Hi... I "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<int64_t> held = ids_of(row.text);
        EXPECT_GT(held.size(), hi.size());
        // Nothing of the last word is left over for the next text.
        EXPECT_EQ(ids_of("Hello."), hello);
        EXPECT_EQ(held, ids_of(row.spaced));
    }
}

TEST_F(Synthesis, SpeedReplacesTheLengthScaleOnlyWhenPositiveAndNotOne) {
    const std::string model = fixture_model("echo");
    const VoiceConfig config = read_config(model + ".json");
    ASSERT_FLOAT_EQ(config.length_scale, 1.2f);
    load(model);
    TempDir dir;
    struct Row {
        float speed;
        float length_scale;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {{1.0f, 1.2f}, {1.1f, 1.1f}, {0.0f, 1.2f},  {-1.0f, 1.2f},     {nan, 1.2f},
                        {0.5f, 0.5f}, {2.5f, 2.5f}, {-0.0f, 1.2f}, {1.0001f, 1.0001f}};
    for (const Row& row : rows) {
        SCOPED_TRACE("speed " + std::to_string(row.speed));
        const std::string wav = dir.file("speed.wav");
        const Outcome run = speak("Hello.", wav, row.speed, -1);
        ASSERT_EQ(run.result, 0) << run.err;
        const Echo echo = decode_echo(read_wav(wav).samples, false);
        EXPECT_EQ(echo.scales_k,
                  (std::vector<int>{scale_k(config.noise_scale), scale_k(row.length_scale),
                                    scale_k(config.noise_w)}));
    }
}

TEST_F(Synthesis, SidIsGivenOnlyForSpeakersFromZeroOn) {
    load(fixture_model("echo_sid"));
    TempDir dir;
    struct Row {
        int speaker;
        int echoed;  // the model's default, -7, when "sid" is left out
    };
    for (const Row& row : {Row{-1, -7}, Row{-5, -7}, Row{0, 0}, Row{3, 3}, Row{1000, 1000}}) {
        SCOPED_TRACE("speaker " + std::to_string(row.speaker));
        const std::string wav = dir.file("sid.wav");
        const Outcome run = speak("Hi.", wav, 1.0f, row.speaker);
        ASSERT_EQ(run.result, 0) << run.err;
        const Echo echo = decode_echo(read_wav(wav).samples, true);
        EXPECT_EQ(echo.speaker, row.echoed);
        EXPECT_EQ(echo.length, static_cast<int64_t>(echo.ids.size()));
    }
}

TEST_F(Synthesis, SpeakerForAModelWithoutSidFailsInTheRun) {
    load(fixture_model("echo"));
    TempDir dir;
    const std::string wav = dir.file("out.wav");
    const Outcome run = speak("Hi.", wav, 1.0f, 0);
    EXPECT_EQ(run.result, -1);
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_GE(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines[2], "Running ONNX inference...");
    EXPECT_EQ(lines[3].rfind("ONNX Runtime error: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("Generated"), std::string::npos);
    EXPECT_FALSE(file_exists(wav));
    // The voice stays loaded and usable.
    EXPECT_EQ(speak("Hi.", wav, 1.0f, -1).result, 0);
}

// One fixture model with a fixed output per row; each row runs in its own
// process.
struct WaveRow {
    const char* model;
    int result;
    std::vector<int16_t> samples;  // checked when result is 0
    std::string tail;              // the last line(s) of standard error
};

void PrintTo(const WaveRow& row, std::ostream* os) {
    *os << row.model;
}

class Normalisation : public ::testing::TestWithParam<WaveRow> {
protected:
    void TearDown() override { expect_no_leaks(); }
};

TEST_P(Normalisation, OutputBecomesTheseSamples) {
    const WaveRow& row = GetParam();
    load(fixture_model(row.model));
    TempDir dir;
    const std::string wav = dir.file("wave.wav");
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    EXPECT_EQ(run.result, row.result) << run.err;
    if (row.result == 0) {
        const WavFile file = read_wav(wav);
        EXPECT_EQ(file.samples, row.samples);
        EXPECT_EQ(file.sample_rate, 22050);
        const std::string tail = "Running ONNX inference...\nGenerated " +
                                 std::to_string(row.samples.size()) + " audio samples\n" +
                                 wrote_line(wav, row.samples.size(), 22050);
        EXPECT_TRUE(ends_with(run.err, tail)) << run.err;
    } else {
        EXPECT_FALSE(file_exists(wav));
        EXPECT_TRUE(ends_with(run.err, "Running ONNX inference...\n" + row.tail)) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waves, Normalisation,
    ::testing::Values(WaveRow{"wave_basic", 0, {32767, -32767, 16383}, ""},
                      WaveRow{"wave_half", 0, {32767, -16383, 0}, ""},
                      // The peak never drops below 0.01: a fixed gain for quiet output.
                      WaveRow{"wave_small", 0, {16383, -16383}, ""},
                      WaveRow{"wave_zero", 0, std::vector<int16_t>(8, 0), ""},
                      WaveRow{"wave_nan", 0, {0, 32767, -16383}, ""},
                      WaveRow{"wave_inf", 0, {0, 0, 0}, ""}, WaveRow{"wave_empty", 0, {}, ""},
                      // A leading dimension of 0 holds no samples, whatever the last says.
                      WaveRow{"wave_zero_rows", 0, {}, ""},
                      // Only the last dimension counts: a rank-1 output works as well.
                      WaveRow{"wave_rank1", 0, {8191, -16383, 32767}, ""},
                      WaveRow{"wave_scalar", -1, {}, "Model output has no dimensions\n"},
                      WaveRow{"wave_int", -1, {}, "Model output is not float32\n"}),
    [](const ::testing::TestParamInfo<WaveRow>& info) { return std::string(info.param.model); });

TEST_F(Synthesis, EmptyOutputGivesAHeaderOnlyFile) {
    load(fixture_model("wave_empty"));
    TempDir dir;
    const std::string wav = dir.file("empty.wav");
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(read_file(wav).size(), 44u);
    EXPECT_TRUE(ends_with(run.err, "Generated 0 audio samples\nWrote " + wav + " (0.00 seconds)\n"))
        << run.err;
}

TEST_F(Synthesis, OneSecondOfOutputIsReportedAsOneSecond) {
    load(fixture_model("wave_second"));
    TempDir dir;
    const std::string wav = dir.file("second.wav");
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    ASSERT_EQ(run.result, 0);
    const WavFile file = read_wav(wav);
    ASSERT_EQ(file.samples.size(), 22050u);
    int peak = 0;
    for (int16_t s : file.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GE(peak, 32766);  // the loudest sample lands at full scale
    EXPECT_TRUE(
        ends_with(run.err, "Generated 22050 audio samples\nWrote " + wav + " (1.00 seconds)\n"))
        << run.err;
}

// The bundled voice speaks: through espeak-ng's phonemes and the voice's map,
// real text gives sound of about the length espeak-ng itself takes, with
// silent ends, and a longer text takes longer.
TEST_F(Synthesis, DemoVoiceSpeaksTheText) {
    load(demo_model());
    TempDir dir;
    struct Row {
        const char* text;
        double min_seconds, max_seconds;  // espeak-ng: about 0.8 s and 2.1 s
    };
    const Row rows[] = {{"Hello world.", 0.5, 1.6},
                        {"Hello world. The whole pipeline ran.", 1.4, 4.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string wav = dir.file("speech.wav");
        ASSERT_EQ(speak(row.text, wav, 1.0f, -1).result, 0);
        const WavFile file = read_wav(wav);
        EXPECT_EQ(file.sample_rate, 22050);
        const size_t n = file.samples.size();
        const double seconds = static_cast<double>(n) / 22050.0;
        EXPECT_GT(seconds, row.min_seconds);
        EXPECT_LT(seconds, row.max_seconds);
        ASSERT_GT(n, 400u);
        // Sound in most 50 ms stretches of the middle half, silence at both ends.
        int loud = 0, stretches = 0;
        for (size_t at = n / 4; at + 1102 <= 3 * n / 4; at += 1102, ++stretches) {
            int peak = 0;
            for (size_t i = at; i < at + 1102; ++i)
                peak = std::max(peak, std::abs(static_cast<int>(file.samples[i])));
            if (peak > 1000) ++loud;
        }
        EXPECT_GT(loud, stretches * 2 / 3) << loud << " of " << stretches;
        for (size_t i = 0; i < 200; ++i) {
            ASSERT_EQ(file.samples[i], 0) << "sample " << i;
            ASSERT_EQ(file.samples[n - 1 - i], 0) << "sample " << n - 1 - i;
        }
    }
}

TEST_F(Synthesis, RefusalsBeforePhonemizing) {
    TempDir dir;
    const std::string wav = dir.file("out.wav");
    struct Row {
        bool loaded;
        const char* text;
        const char* path;
        std::string err;
    };
    const Row rows[] = {
        {false, "Hello.", wav.c_str(), "No model loaded\n"},
        {false, nullptr, nullptr, "No model loaded\n"},
        {true, nullptr, wav.c_str(), "No text given\n"},
        {true, "Hello.", nullptr, "No output path given\n"},
        {true, nullptr, nullptr, "No text given\n"},
        {true, "", wav.c_str(), "Phonemization failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        if (row.loaded && tts_voice() == nullptr) load(fixture_model("echo"));
        FdCapture err;
        EXPECT_EQ(tts_to_file(row.text, row.path, 1.0f, -1), -1);
        EXPECT_EQ(err.text(), row.err);
        EXPECT_FALSE(file_exists(wav));
    }
}

TEST_F(Synthesis, LongTextIsCutAtTheBufferSizesWithoutAMessage) {
    // About 4800 codepoints of phonemes, whose IDs would be twice as many.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Hello world. ";
    ASSERT_LT(text.size(), 8191u);
    load(fixture_model("echo"));
    TempDir dir;
    const std::string wav = dir.file("long.wav");
    const Outcome run = speak(text.c_str(), wav, 1.0f, -1);
    ASSERT_EQ(run.result, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 5u) << run.err;
    EXPECT_EQ(lines[0], "Phonemes: 4096 codepoints");
    EXPECT_EQ(lines[1], "Phoneme IDs: 4096");
    EXPECT_EQ(lines[3], "Generated 4101 audio samples");
    const Echo echo = decode_echo(read_wav(wav).samples, false);
    EXPECT_EQ(echo.length, 4096);
    ASSERT_EQ(echo.ids.size(), 4096u);
    // The start symbol still opens the sequence; the end symbol is cut off.
    const VoiceConfig config = read_config(fixture_model("echo") + ".json");
    int64_t start[MAX_IDS_PER_PHONEME];
    ASSERT_EQ(phoneme_map_lookup(&config, '^', start, MAX_IDS_PER_PHONEME), 1);
    EXPECT_EQ(echo.ids[0], start[0]);
}

TEST_F(Synthesis, UnknownEspeakVoiceFailsInPhonemizing) {
    TempDir dir;
    const std::string config = dir.file("voice.json");
    write_file(config, R"({"espeak": {"voice": "zz-none"}, "phoneme_id_map": {"a": [5]}})");
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(fixture_model("echo").c_str(), config.c_str(), ESPEAK_DATA), 0);
    }
    const std::string wav = dir.file("out.wav");
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, "Failed to set espeak voice: zz-none\nPhonemization failed\n");
    EXPECT_FALSE(file_exists(wav));
}

TEST_F(Synthesis, MissingDirectoryGivesTheWriterLineAndNoWroteLine) {
    load(fixture_model("wave_basic"));
    TempDir dir;
    const std::string wav = dir.file("missing/out.wav");
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(
        ends_with(run.err, "Generated 3 audio samples\nCannot create WAV file: " + wav + "\n"))
        << run.err;
    EXPECT_FALSE(file_exists(wav));
}

TEST_F(Synthesis, FailedWriteIsAFailure) {
    load(fixture_model("wave_second"));
    TempDir dir;
    const std::string wav = dir.file("second.wav");
    write_file(wav, "earlier file");
    // 44 KiB of samples cannot be written under a 4 KiB file size limit.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Outcome run = speak("Hello.", wav, 1.0f, -1);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(
        ends_with(run.err, "Generated 22050 audio samples\nCannot write WAV file: " + wav + "\n"))
        << run.err;
    EXPECT_EQ(read_file(wav), "earlier file");
}

// The heap buffers of a synthesis (the output's dimensions, the samples)
// fail with a line of their own rather than silently. A buffer beyond any
// heap stands for an exhausted one; the sanitizers' allocator would stop the
// process instead of failing the call.
TEST(SynthesisSteps, FailedAllocationsAreReported) {
#ifdef KELVOMAR_LEAK_CHECK
    GTEST_SKIP() << "the sanitizers abort on allocations beyond the heap";
#endif
    {
        FdCapture err;
        EXPECT_EQ(synthesis_allocate(std::numeric_limits<size_t>::max()), nullptr);
        EXPECT_EQ(err.text(), "Out of memory\n");
    }
    const float waveform[1] = {0.5f};
    SynthesisPcm pcm;
    FdCapture err;
    EXPECT_EQ(synthesis_normalise(waveform, std::numeric_limits<int64_t>::max() / 2, &pcm), -1);
    EXPECT_EQ(err.text(), "Out of memory\n");
    EXPECT_EQ(pcm.samples, nullptr);
}

// A host running with a decimal comma still gets decimal points in the lines
// of a load and of a synthesis.
TEST_F(Synthesis, LinesIgnoreTheHostLocale) {
    TempDir dir;
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    const std::string wav = dir.file("second.wav");
    FdCapture err;
    const int loaded = tts_load_model(fixture_model("wave_second").c_str(), nullptr, ESPEAK_DATA);
    const int spoken = tts_to_file("Hello.", wav.c_str(), 1.0f, -1);
    const std::string lines = err.text();
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(loaded, 0) << lines;
    ASSERT_EQ(spoken, 0) << lines;
    EXPECT_NE(lines.find("\nInference: noise_scale=0.667, length_scale=1.000, noise_w=0.800\n"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(ends_with(lines, "\nWrote " + wav + " (1.00 seconds)\n")) << lines;
}

}  // namespace
