// Word and phoneme timings through the native interface, with the real
// espeak-ng and the runtime: the demo voice (its frames are pitch periods,
// silences exact zeros), the benchmark voice (VITS-shaped: pads and spaces
// take frames too) and the echo model, which has no durations.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvomar.h"
#include "native_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

struct Event {
    int kind;
    std::string name;
    size_t offset, length;
    uint64_t start, end;
};

struct Timed {
    const char* text;
    std::vector<Event> events;
    std::vector<int16_t> samples;
    std::vector<uint64_t> chunk_starts;
    std::vector<size_t> chunk_sentences;  // the sentence index of each chunk
};

int keep_timed(const kelvomar_chunk* c, void* user) {
    auto* t = static_cast<Timed*>(user);
    EXPECT_EQ(c->stream_sample, t->samples.size());
    t->chunk_starts.push_back(c->stream_sample);
    t->chunk_sentences.push_back(static_cast<size_t>(c->sentence_index));
    for (size_t i = 0; i < c->event_count; ++i) {
        const kelvomar_event& e = c->events[i];
        t->events.push_back({e.kind, e.name != nullptr ? e.name : "", e.text_offset, e.text_length,
                             e.start_sample, e.end_sample});
    }
    t->samples.insert(t->samples.end(), c->samples, c->samples + c->sample_count);
    return 0;
}

kelvomar_voice* load(const std::string& model, const std::string& config = "") {
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = ESPEAK_DATA;
    p.config_path = config.empty() ? nullptr : config.c_str();
    kelvomar_voice* voice = nullptr;
    EXPECT_EQ(kelvomar_voice_load(model.c_str(), &p, &voice), KELVOMAR_OK) << kelvomar_last_error();
    return voice;
}

Timed speak(kelvomar_voice* voice, const char* text, int timings) {
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.timings = timings;
    Timed t{text, {}, {}, {}, {}};
    EXPECT_EQ(kelvomar_synthesize_stream(voice, text, &p, keep_timed, &t), KELVOMAR_OK)
        << kelvomar_last_error();
    return t;
}

std::vector<Event> of_kind(const Timed& t, int kind) {
    std::vector<Event> out;
    for (const Event& e : t.events) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::string words_text(const Timed& t) {
    std::string out;
    for (const Event& w : of_kind(t, KELVOMAR_EVENT_WORD)) {
        if (!out.empty()) out += '|';
        out += std::string(t.text + w.offset, w.length);
    }
    return out;
}

// The chunk a stream sample falls in.
size_t chunk_of(const Timed& t, uint64_t sample) {
    size_t c = 0;
    while (c + 1 < t.chunk_starts.size() && t.chunk_starts[c + 1] <= sample) ++c;
    return c;
}

// What every timed stream must hold: words in the text's order, never
// overlapping in bytes or in time, inside the audio; within a sentence no
// gap between words beyond max_gap samples; each phoneme inside its word.
void expect_well_formed(const Timed& t, uint64_t max_gap) {
    const std::vector<Event> words = of_kind(t, KELVOMAR_EVENT_WORD);
    ASSERT_FALSE(words.empty());
    const std::string text = t.text;
    for (size_t i = 0; i < words.size(); ++i) {
        const Event& w = words[i];
        SCOPED_TRACE("word " + std::to_string(i) + " \"" + text.substr(w.offset, w.length) + "\"");
        EXPECT_GT(w.length, 0u);
        EXPECT_LE(w.offset + w.length, text.size());
        EXPECT_NE(text[w.offset], ' ');
        EXPECT_NE(text[w.offset + w.length - 1], ' ');
        EXPECT_LT(w.start, w.end);
        EXPECT_LE(w.end, t.samples.size());
        if (i == 0) continue;
        const Event& before = words[i - 1];
        EXPECT_GE(w.offset, before.offset + before.length);
        EXPECT_GE(w.start, before.end);
        if (chunk_of(t, w.start) == chunk_of(t, before.start)) {
            EXPECT_LE(w.start - before.end, max_gap);
        }
    }
    for (const Event& p : of_kind(t, KELVOMAR_EVENT_PHONEME)) {
        bool inside = false;
        for (const Event& w : words) {
            inside = inside || (p.offset == w.offset && p.start >= w.start && p.end <= w.end);
        }
        EXPECT_TRUE(inside) << p.name << " at " << p.start;
        EXPECT_FALSE(p.name.empty());
    }
}

constexpr uint64_t DEMO_FRAME = 198;

TEST(Timings, DemoVoiceWordsCoverTheTextInOrder) {
    VoiceOwner owner{load(source_path("voices/demo/demo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    EXPECT_EQ(kelvomar_voice_has_timings(owner.voice), 1);
    // Tokens said as several words (numbers, signs, abbreviations) and
    // several said as one ("of the"), each one word of the caller's.
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"Hello world.", "Hello|world"},
        {"Pi is 3.14, said Dr. Smith.", "Pi|is|3.14|said|Dr|Smith"},
        {"In 1999 I paid $5 for 21 of the books.", "In|1999|I|paid|$5|for|21|of the|books"},
        {"\"Well,\" she said (quietly) at 5:30 pm.", "Well|she|said|quietly|at|5:30|pm"},
        {"First one. Then two! And three?", "First|one|Then|two|And|three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Timed t = speak(owner.voice, c.text, KELVOMAR_TIMINGS_WORDS);
        EXPECT_EQ(words_text(t), c.words);
        // The demo voice gives spaces and punctuation no time.
        expect_well_formed(t, 0);
        EXPECT_TRUE(of_kind(t, KELVOMAR_EVENT_PHONEME).empty());
    }
}

TEST(Timings, NumberSpokenAsSeveralWordsLastsAsLongAsThem) {
    VoiceOwner owner{load(source_path("voices/demo/demo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    // "1999" is three spoken words: one event of about their length, which
    // a short word is not.
    const Timed t = speak(owner.voice, "In 1999 we met.", KELVOMAR_TIMINGS_WORDS);
    const std::vector<Event> words = of_kind(t, KELVOMAR_EVENT_WORD);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(std::string(t.text + words[1].offset, words[1].length), "1999");
    EXPECT_GT(words[1].end - words[1].start, 3 * (words[0].end - words[0].start));
}

// Each demo sentence's audio starts and ends with exact zeros: its first
// word must begin within a frame of the first sound, its last end within one
// of the last (and the sample of the window's zero the grains begin with).
// words_per_sentence words in each chunk of t.
void expect_words_at_the_sound_edges(const Timed& t, size_t words_per_sentence) {
    const std::vector<Event> words = of_kind(t, KELVOMAR_EVENT_WORD);
    const size_t sentences = t.chunk_starts.size();
    ASSERT_EQ(words.size(), sentences * words_per_sentence) << words_text(t);
    for (size_t s = 0; s < sentences; ++s) {
        const uint64_t begin = t.chunk_starts[s];
        const uint64_t end = s + 1 < sentences ? t.chunk_starts[s + 1] : t.samples.size();
        uint64_t first = end, last = begin;
        for (uint64_t i = begin; i < end; ++i) {
            if (t.samples[i] == 0) continue;
            if (first == end) first = i;
            last = i + 1;
        }
        const Event& opening = words[words_per_sentence * s];
        const Event& closing = words[words_per_sentence * (s + 1) - 1];
        SCOPED_TRACE("sentence " + std::to_string(s) + ": " +
                     std::string(t.text + opening.offset, opening.length));
        const uint64_t start = opening.start, stop = closing.end;
        EXPECT_LE(start > first ? start - first : first - start, DEMO_FRAME + 1);
        EXPECT_LE(stop > last ? stop - last : last - stop, DEMO_FRAME + 1);
    }
}

TEST(Timings, DemoVoiceWordStartsWhereItsAudioBegins) {
    VoiceOwner owner{load(source_path("voices/demo/demo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    const Timed pairs =
        speak(owner.voice, "Hello there. Good morning. See you.", KELVOMAR_TIMINGS_WORDS);
    ASSERT_EQ(pairs.chunk_starts.size(), 3u);
    expect_words_at_the_sound_edges(pairs, 2);
    // Inside a sentence the demo voice's words join through diphones that
    // span their boundary, so no sound marks where one begins: each word is
    // a sentence of its own here, numbers and words spoken as several among
    // them, so that every word's start and end meets an edge of its sound.
    const Timed alone =
        speak(owner.voice, "It. Cost? 3.14! Dollars. In. 1999. $5. Night.", KELVOMAR_TIMINGS_WORDS);
    ASSERT_EQ(alone.chunk_starts.size(), 8u);
    expect_words_at_the_sound_edges(alone, 1);
}

TEST(Timings, PhonemesFollowTheWordsAndAudioIsUnchanged) {
    VoiceOwner owner{load(source_path("voices/demo/demo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    const char* text = "Good night, moon.";
    const Timed plain = speak(owner.voice, text, 0);
    const Timed timed =
        speak(owner.voice, text, KELVOMAR_TIMINGS_WORDS | KELVOMAR_TIMINGS_PHONEMES);
    EXPECT_TRUE(plain.events.empty());
    EXPECT_EQ(plain.samples, timed.samples);
    expect_well_formed(timed, 0);
    std::string said;
    uint64_t at = 0;
    for (const Event& p : of_kind(timed, KELVOMAR_EVENT_PHONEME)) {
        EXPECT_GE(p.start, at);
        at = p.end;
        said += p.name;
    }
    // espeak-ng says "ɡˈʊd nˈaɪt, mˈuːn": the letters with their length
    // marks, the diphthong one phoneme where the voice times it as one.
    EXPECT_EQ(said, "ɡʊdnaɪtmuːn");
    const Timed phonemes_only = speak(owner.voice, text, KELVOMAR_TIMINGS_PHONEMES);
    EXPECT_TRUE(of_kind(phonemes_only, KELVOMAR_EVENT_WORD).empty());
    EXPECT_EQ(of_kind(phonemes_only, KELVOMAR_EVENT_PHONEME).size(),
              of_kind(timed, KELVOMAR_EVENT_PHONEME).size());
}

TEST(Timings, CutSentenceKeepsMonotonicTimes) {
    VoiceOwner owner{load(source_path("voices/demo/demo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    // About 2500 bytes without a sentence end: cut into pieces before
    // espeak-ng reads it, each piece its own chunk.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "the river runs, " + std::to_string(i + 1) + " times ";
    text += "home.";
    const Timed t = speak(owner.voice, text.c_str(), KELVOMAR_TIMINGS_WORDS);
    EXPECT_GT(t.chunk_starts.size(), 2u);
    expect_well_formed(t, 0);
    const std::vector<Event> words = of_kind(t, KELVOMAR_EVENT_WORD);
    EXPECT_EQ(words.size(), 100u * 5 + 1);
    EXPECT_EQ(std::string(t.text + words.back().offset, words.back().length), "home");
}

TEST(Timings, VoiceWithoutDurationsGivesSentenceTimingsOnly) {
    VoiceOwner owner{load(source_path("tests/fixtures/models/echo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    EXPECT_EQ(kelvomar_voice_has_timings(owner.voice), 0);
    const Timed plain = speak(owner.voice, "One two. Three.", 0);
    const Timed asked = speak(owner.voice, "One two. Three.", KELVOMAR_TIMINGS_WORDS);
    EXPECT_TRUE(asked.events.empty());
    EXPECT_EQ(plain.samples, asked.samples);
    EXPECT_EQ(asked.chunk_starts.size(), 2u);
    EXPECT_EQ(kelvomar_voice_has_timings(nullptr), 0);
}

TEST(Timings, UnknownTimingsFlagsAreRefused) {
    VoiceOwner owner{load(source_path("tests/fixtures/models/echo.onnx"))};
    ASSERT_NE(owner.voice, nullptr);
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.timings = 4;
    Stream s;
    EXPECT_EQ(stream(owner.voice, "Hi.", &s, &p), KELVOMAR_ERR_ARGUMENT);
    EXPECT_NE(std::string(kelvomar_last_error()).find("timings"), std::string::npos);
}

TEST(Timings, BenchmarkVoiceGivesPadsAndSpacesTheirTime) {
#ifndef KELVOMAR_TIMING_VITS_DIR
    GTEST_SKIP() << "the benchmark voice is made on the build machine only";
#else
    const std::string dir = KELVOMAR_TIMING_VITS_DIR;
    VoiceOwner owner{load(dir + "/vits_bench.onnx")};
    ASSERT_NE(owner.voice, nullptr);
    EXPECT_EQ(kelvomar_voice_has_timings(owner.voice), 1);
    const Timed t = speak(owner.voice, "Read chapter 12 of the book, now.",
                          KELVOMAR_TIMINGS_WORDS | KELVOMAR_TIMINGS_PHONEMES);
    EXPECT_EQ(words_text(t), "Read|chapter|12|of the|book|now");
    // Between words: the space, its pad and at most a comma with its pad, of
    // about three frames of 256 samples each at this model's centre; the
    // random weights draw up to a few times that.
    expect_well_formed(t, 40 * 256);
    const std::vector<Event> words = of_kind(t, KELVOMAR_EVENT_WORD);
    // Its frames are 256 samples and the pads' frames sit between words.
    for (const Event& w : words) {
        EXPECT_EQ(w.start % 256, 0u);
        EXPECT_EQ(w.end % 256, 0u);
    }
    EXPECT_GT(words.front().start, 0u);  // '^' and the first pad take time
#endif
}

}  // namespace
