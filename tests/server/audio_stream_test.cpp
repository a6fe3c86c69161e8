// Speech through an encoder to a sink, with the echo voices and the real
// espeak-ng: the bytes are the synthesis's samples in the format asked, and
// nothing reaches the sink when the synthesis is refused before its first
// sentence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "server/audio_stream.h"
#include "voice_test_util.h"

namespace {

// These tests speak a short text through the encoder into a sink held in memory, then check the
// result against samples that SetUp synthesized directly from the same voice. Each test builds a
// request, passes it with its sink to speak, and compares the returned status and counts with what
// the sink recorded. The format-name test at the end needs no voice.
const char* const TEXT = "One sentence here. And a second one. Then a third.";

// Bytes and counts add up over every speak call that uses the same sink.
struct Sink {
    std::string bytes;
    int writes = 0;
    int refuse_after = -1;           // writes taken before it refuses; -1: never
    std::vector<size_t> flushed_at;  // bytes written at each flush
};

// The limit is checked before anything is recorded, so a refused write changes neither bytes nor
// writes. With refuse_after 1, the first write is taken and the second returns 1.
extern "C" int sink_write(const void* bytes, size_t count, void* user) {
    Sink& s = *static_cast<Sink*>(user);
    if (s.refuse_after >= 0 && s.writes >= s.refuse_after) return 1;
    ++s.writes;
    s.bytes.append(static_cast<const char*>(bytes), count);
    return 0;
}

extern "C" int sink_flush(void* user) {
    Sink& s = *static_cast<Sink*>(user);
    s.flushed_at.push_back(s.bytes.size());
    return 0;
}

// The sink travels as a plain pointer, so s must outlive the call.
AudioStreamResult speak(const AudioStreamRequest& r, Sink& s) {
    return audio_stream_speak(r, AudioSink{sink_write, sink_flush, &s});
}

// A fresh voice and reference are made for each test. A failed ASSERT in SetUp keeps the test body
// from running.
class AudioStream : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(kelvomar_voice_load(fixture_model("echo").c_str(), &p, &voice_), KELVOMAR_OK);
        kelvomar_audio* audio = nullptr;
        // Null parameters here must mean the same as the defaults that request() fills in, or
        // whole_ would not match the streamed samples.
        ASSERT_EQ(kelvomar_synthesize(voice_, TEXT, nullptr, &audio), KELVOMAR_OK);
        whole_.assign(audio->samples, audio->samples + audio->sample_count);
        kelvomar_audio_free(audio);
    }
    void TearDown() override { kelvomar_voice_free(voice_); }

    AudioStreamRequest request(int format, const char* text = TEXT) {
        AudioStreamRequest r;
        r.voice = voice_;
        r.text = text;
        kelvomar_synth_params_default(&r.params);
        r.format = format;
        r.max_seconds = 600.0;
        return r;
    }
    // from must not exceed the size of bytes, since the unsigned subtraction would wrap; an odd
    // last byte is dropped. The copy avoids reading 16-bit values from an address that may not be
    // aligned.
    static std::vector<int16_t> samples_of(const std::string& bytes, size_t from) {
        std::vector<int16_t> out((bytes.size() - from) / 2);
        std::memcpy(out.data(), bytes.data() + from, out.size() * 2);
        return out;
    }
    kelvomar_voice* voice_ = nullptr;
    std::vector<int16_t> whole_;
};

TEST_F(AudioStream, CarriesTheSynthesisSamplesInTheFormatAsked) {
    Sink pcm, wav;
    const AudioStreamResult p = speak(request(KELVOMAR_FORMAT_PCM), pcm);
    const AudioStreamResult w = speak(request(KELVOMAR_FORMAT_WAV), wav);
    ASSERT_EQ(p.status, KELVOMAR_OK);
    ASSERT_EQ(w.status, KELVOMAR_OK);
    EXPECT_EQ(samples_of(pcm.bytes, 0), whole_);
    // Guards the call to samples_of below, which skips 44 bytes of WAV header.
    ASSERT_GT(wav.bytes.size(), 44u);
    EXPECT_EQ(wav.bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(samples_of(wav.bytes, 44), whole_);
    EXPECT_EQ(p.samples, static_cast<long long>(whole_.size()));
    EXPECT_EQ(p.bytes, static_cast<long long>(pcm.bytes.size()));
    EXPECT_EQ(w.bytes, static_cast<long long>(wav.bytes.size()));
    // Sentence by sentence, each flushed as it is made, and once at the end.
    EXPECT_GT(pcm.writes, 1);
    ASSERT_EQ(pcm.flushed_at.size(), 4u);  // three sentences and the end
    EXPECT_GT(pcm.flushed_at[0], 0u);
    EXPECT_LT(pcm.flushed_at[0], pcm.flushed_at[1]);
    EXPECT_EQ(pcm.flushed_at.back(), pcm.bytes.size());
}

TEST_F(AudioStream, ARefusalBeforeTheFirstSentenceWritesNothing) {
    Sink s;
    AudioStreamRequest r = request(KELVOMAR_FORMAT_WAV);
    r.params.speaker_name = "nobody";
    EXPECT_EQ(speak(r, s).status, KELVOMAR_ERR_SPEAKER);
    // Built anew so that the unknown speaker is gone and only the rate can cause the refusal.
    r = request(KELVOMAR_FORMAT_WAV);
    r.params.rate = 0.0f;
    EXPECT_EQ(speak(r, s).status, KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(speak(request(99), s).status, KELVOMAR_ERR_ARGUMENT);
    // All three calls shared s, so this one count covers each refusal.
    EXPECT_EQ(s.writes, 0);
}

TEST_F(AudioStream, NothingToSpeakIsAWholeEmptyStream) {
    Sink wav, pcm;
    const AudioStreamResult w = speak(request(KELVOMAR_FORMAT_WAV, " ... "), wav);
    const AudioStreamResult p = speak(request(KELVOMAR_FORMAT_PCM, ""), pcm);
    EXPECT_EQ(w.status, KELVOMAR_OK);
    EXPECT_EQ(w.samples, 0);
    // Just the header: a WAV stream with no samples is still a complete file, while PCM has no
    // header and stays empty.
    EXPECT_EQ(wav.bytes.size(), 44u);
    EXPECT_EQ(p.status, KELVOMAR_OK);
    EXPECT_EQ(pcm.bytes, "");
}

TEST_F(AudioStream, StopsAtTheCapAndWhenTheSinkIsGone) {
    const double rate = kelvomar_voice_sample_rate(voice_);
    Sink capped;
    AudioStreamRequest r = request(KELVOMAR_FORMAT_PCM);
    // One sample short of the full speech: 10000 samples at 20000 Hz would give a cap of 9999 /
    // 20000 = 0.49995 s.
    r.max_seconds = (static_cast<double>(whole_.size()) - 1) / rate;
    const AudioStreamResult c = speak(r, capped);
    EXPECT_EQ(c.status, KELVOMAR_ERR_CANCELLED);
    EXPECT_TRUE(c.too_long);
    EXPECT_LT(c.samples, static_cast<long long>(whole_.size()));
    // Two bytes per sample, so the reported count is exactly what reached the sink.
    EXPECT_EQ(capped.bytes.size(), static_cast<size_t>(c.samples) * 2);

    Sink gone;
    gone.refuse_after = 1;
    const AudioStreamResult g = speak(request(KELVOMAR_FORMAT_PCM), gone);
    EXPECT_EQ(g.status, KELVOMAR_ERR_CANCELLED);
    EXPECT_TRUE(g.sink_refused);
    // Counts writes taken, not attempted, so the refused one is not in it.
    EXPECT_EQ(gone.writes, 1);
    EXPECT_LT(g.samples, static_cast<long long>(whole_.size()));
}

TEST(AudioStreamFormat, NamesAFormatThisBuildEncodes) {
    const struct {
        const char* name;
        int format;  // -1: refused whatever the build has
    } cases[] = {
        {"", KELVOMAR_FORMAT_MP3},
        {"wav", KELVOMAR_FORMAT_WAV},
        {"WAV", KELVOMAR_FORMAT_WAV},
        {"pcm", KELVOMAR_FORMAT_PCM},
        {"flac", KELVOMAR_FORMAT_FLAC},
        {"opus", KELVOMAR_FORMAT_OPUS},
        {"ogg", KELVOMAR_FORMAT_OPUS},
        {"mp3", KELVOMAR_FORMAT_MP3},
        {"aac", -1},
        {"wav ", -1},
        {"wave", -1},
    };
    for (const auto& c : cases) {
        // A value no row expects, so a refusal that touched the output would show.
        int format = -7;
        std::string error;
        const int status = audio_stream_format(c.name, KELVOMAR_FORMAT_MP3, &format, &error);
        // The -1 test comes first, so the build is asked only about real formats. In a build
        // without MP3, the empty name falls back to MP3 and is refused like "mp3" itself.
        if (c.format >= 0 && kelvomar_format_available(c.format)) {
            EXPECT_EQ(status, 0) << c.name << ": " << error;
            EXPECT_EQ(format, c.format) << c.name;
            continue;
        }
        EXPECT_EQ(status, 400) << c.name;
        EXPECT_EQ(format, -7) << c.name;
        EXPECT_NE(error.find("the formats are: wav, pcm"), std::string::npos) << error;
        // A known format missing from the build and an unknown name such as "wave" get different
        // messages, though both answer 400.
        EXPECT_NE(error.find(c.format >= 0 ? "this build cannot encode" : "is not one of ours"),
                  std::string::npos)
            << error;
    }
}

}  // namespace
