// Every format this build encodes, checked by decoders that share no code
// with ours (ffmpeg, flac, opusdec): speech from the demo voice and the edge
// cases (no samples, one, a sample a write) decode to the input's length
// within one frame, FLAC to the very samples, through a callback and into a
// file alike. (Every Linux build has every format; the refusal of one a build
// lacks is the Windows build's test, tests/windows.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

struct FormatCase {
    int format;
    // Decoders of the file at %s to mono 16-bit little-endian samples on
    // standard output, each shell command with one %s.
    std::vector<const char*> decoders;
    // Samples a decoded file and a decoded stream may differ from the input
    // by at the decoded rate (rate_out); 0 where the format is exact.
    int (*file_slack)(int rate_out);
    int (*stream_slack)(int rate_out);
};

const char* const FFMPEG = "ffmpeg -v error -nostdin -i %s -f s16le -ac 1 -";

int exact(int) {
    return 0;
}
// One Opus frame of 20 ms.
int opus_frame(int) {
    return 960;
}
// One MPEG frame: 1152 samples from 32 kHz, 576 below.
int mp3_frame(int rate) {
    return rate >= 32000 ? 1152 : 576;
}
// A stream has no Info frame to tell the decoder of the encoder's delay (576
// samples) and of the padding that fills the last frames (LAME's flush ends
// up to two frames on): both stay in what it decodes.
int mp3_untagged(int rate) {
    return 576 + 2 * mp3_frame(rate);
}

const FormatCase FORMATS[] = {
    {KELVOMAR_FORMAT_WAV, {FFMPEG}, exact, exact},
    {KELVOMAR_FORMAT_FLAC,
     {FFMPEG, "flac -d -s -c --force-raw-format --endian=little --sign=signed %s"},
     exact,
     exact},
    {KELVOMAR_FORMAT_OPUS, {FFMPEG, "opusdec --quiet --rate 48000 %s -"}, opus_frame, opus_frame},
    {KELVOMAR_FORMAT_MP3, {FFMPEG}, mp3_frame, mp3_untagged},
};

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

std::string with_path(const char* pattern, const std::string& path) {
    std::string s = pattern;
    s.replace(s.find("%s"), 2, path);
    return s;
}

int decoded_rate(const std::string& path) {
    return std::atoi(run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate "
                         "-of csv=p=0 " +
                         path)
                         .c_str());
}

std::vector<int16_t> samples_of(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return s;
}

int append_to(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return 0;
}

// Encodes samples at rate in writes of step samples into path, through the
// file encoder or through the callback (its bytes then written to path).
void encode(int format, int rate, const std::vector<int16_t>& samples, size_t step, bool to_file,
            const std::string& path) {
    std::string streamed;
    kelvomar_encoder* e = nullptr;
    const int opened = to_file ? kelvomar_encoder_open_file(format, rate, path.c_str(), &e)
                               : kelvomar_encoder_new(format, rate, append_to, &streamed, &e);
    ASSERT_EQ(opened, KELVOMAR_OK) << kelvomar_last_error();
    for (size_t i = 0; i < samples.size(); i += step)
        ASSERT_EQ(kelvomar_encoder_write(e, samples.data() + i, std::min(step, samples.size() - i)),
                  KELVOMAR_OK);
    ASSERT_EQ(kelvomar_encoder_finish(e), KELVOMAR_OK) << kelvomar_last_error();
    kelvomar_encoder_free(e);
    if (!to_file) write_file(path, streamed);
}

// Each decoder gives the input's length within the format's frame at the
// rate it decodes to; an exact format gives the input's samples.
void expect_decodes_to(const FormatCase& c, bool to_file, const std::string& path,
                       const std::vector<int16_t>& input, int rate) {
    const int out_rate = input.empty() ? rate : decoded_rate(path);
    ASSERT_GT(out_rate, 0);
    const double expected = static_cast<double>(input.size()) * out_rate / rate;
    for (const char* decoder : c.decoders) {
        SCOPED_TRACE(decoder);
        const std::vector<int16_t> decoded = samples_of(run(with_path(decoder, path)));
        const int slack = (to_file ? c.file_slack : c.stream_slack)(out_rate);
        EXPECT_LE(std::fabs(static_cast<double>(decoded.size()) - expected), slack)
            << decoded.size() << " samples decoded, " << expected << " expected";
        if (slack == 0) {
            EXPECT_EQ(decoded, input);
        }
    }
}

std::vector<int16_t> speech(int* rate) {
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = ESPEAK_DATA;
    kelvomar_voice* voice = nullptr;
    EXPECT_EQ(kelvomar_voice_load(demo_model().c_str(), &p, &voice), KELVOMAR_OK)
        << kelvomar_last_error();
    kelvomar_audio* audio = nullptr;
    std::vector<int16_t> samples;
    if (voice != nullptr &&
        kelvomar_synthesize(voice, "The quick brown fox. It jumps over the lazy dog!", nullptr,
                            &audio) == KELVOMAR_OK) {
        samples.assign(audio->samples, audio->samples + audio->sample_count);
        *rate = audio->sample_rate;
    }
    kelvomar_audio_free(audio);
    kelvomar_voice_free(voice);
    return samples;
}

}  // namespace

// Speech in chunks of a sentence's size, through both outputs.
TEST(EncodedSpeech, DecodesToItsLengthWithIndependentDecoders) {
    int rate = 0;
    const std::vector<int16_t> samples = speech(&rate);
    ASSERT_GT(samples.size(), 10000u);
    TempDir dir;
    for (const FormatCase& c : FORMATS) {
        if (!kelvomar_format_available(c.format)) continue;
        for (bool to_file : {true, false}) {
            SCOPED_TRACE(std::string(kelvomar_format_name(c.format)) +
                         (to_file ? " file" : " stream"));
            const std::string path =
                dir.file(std::string("speech.") + kelvomar_format_name(c.format));
            encode(c.format, rate, samples, 8192, to_file, path);
            expect_decodes_to(c, to_file, path, samples, rate);
        }
    }
}

// No samples, one, and a sample a write, at rates the formats hold in
// different ways (MP3 and Opus resample 11025 Hz; FLAC's subset lacks 22051).
TEST(EncodedSpeech, EdgeCasesDecodeToTheirLength) {
    struct Edge {
        size_t count, step;
        int rate;
    };
    const Edge edges[] = {
        {0, 1, 22050}, {1, 1, 22050}, {3001, 1, 22050}, {20000, 7, 11025}, {12345, 4096, 22051}};
    TempDir dir;
    for (const FormatCase& c : FORMATS) {
        if (!kelvomar_format_available(c.format)) continue;
        for (const Edge& edge : edges) {
            std::vector<int16_t> samples(edge.count);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
            for (bool to_file : {true, false}) {
                SCOPED_TRACE(std::string(kelvomar_format_name(c.format)) + " " +
                             std::to_string(edge.count) + "/" + std::to_string(edge.step) + " at " +
                             std::to_string(edge.rate) + (to_file ? " file" : " stream"));
                const std::string path =
                    dir.file(std::string("edge.") + kelvomar_format_name(c.format));
                encode(c.format, edge.rate, samples, edge.step, to_file, path);
                expect_decodes_to(c, to_file, path, samples, edge.rate);
            }
        }
    }
}
