// Markup, phoneme input and lexicons through whole calls: the echo model
// (its output is its input: [32767, n, IDs, scales x 1000]) shows what each
// document makes the model say, the silences between (in samples) and where
// the marks fall; and the refusals of documents that are not well-formed.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/voice_config.h"
#include "echo_voice.h"
#include "kelvomar.h"
#include "test_support.h"

namespace {

struct Seen {
    std::string rendered;
    uint64_t samples = 0;  // handed on so far
    int last_flags = 0;
    const VoiceConfig* config = nullptr;
};

// A stream as one line: each run's phonemes in brackets (its length scale
// after '@' when not the voice's 1.2), silences as <samples>, marks as #name.
int render(const kelvomar_chunk* c, void* user) {
    auto* s = static_cast<Seen*>(user);
    EXPECT_EQ(c->stream_sample, s->samples) << "chunks follow one another";
    for (size_t i = 0; i < c->event_count; ++i) {
        EXPECT_EQ(c->events[i].start_sample, c->stream_sample) << c->events[i].name;
        s->rendered += std::string(s->rendered.empty() ? "" : " ") + "#" + c->events[i].name;
    }
    const std::vector<int16_t> samples(c->samples, c->samples + c->sample_count);
    for (const EchoPiece& p : echo_pieces(samples)) {
        std::string piece;
        if (p.silence) {
            piece = "<" + std::to_string(p.samples) + ">";
        } else {
            piece = "[" + echo_phonemes(p.ids, *s->config) + "]";
            if (p.length_scale_k != 1200) piece += "@" + std::to_string(p.length_scale_k);
        }
        s->rendered += (s->rendered.empty() ? "" : " ") + piece;
    }
    s->samples += c->sample_count;
    s->last_flags += c->is_last;
    return 0;
}

class MarkupVoice : public ::testing::Test {
protected:
    void SetUp() override {
        voice_ = echo_voice_load();
        ASSERT_NE(voice_, nullptr);
        ASSERT_EQ(voice_config_load((fixture_model("echo") + ".json").c_str(), &config_), 0);
    }
    void TearDown() override { kelvomar_voice_free(voice_); }

    std::string speak(const std::string& text, int ssml = 0, const char* lexicon = nullptr,
                      int* status = nullptr) {
        kelvomar_synth_params p;
        kelvomar_synth_params_default(&p);
        p.ssml = ssml;
        p.lexicon_path = lexicon;
        Seen seen;
        seen.config = &config_;
        const int st = kelvomar_synthesize_stream(voice_, text.c_str(), &p, render, &seen);
        if (status != nullptr) *status = st;
        if (st != KELVOMAR_OK)
            return std::string("status ") + std::to_string(st) + ": " + kelvomar_last_error();
        if (!seen.rendered.empty()) {
            EXPECT_EQ(seen.last_flags, 1) << text;
        }
        return seen.rendered;
    }

    kelvomar_voice* voice_ = nullptr;
    VoiceConfig config_;
};

// espeak-ng 1.51's phonemes (Debian 12).
#define HELLO "h\xc9\x99l\xcb\x88o\xca\x8a"
#define WORLD "w\xcb\x88\xc9\x9c\xcb\x90ld"
#define TOMATO "t\u0259m\u02c8\u0251\u02d0to\u028a"

TEST_F(MarkupVoice, DocumentsGiveTheirRunsPausesAndMarks) {
    const struct {
        const char* doc;
        const char* stream;
    } cases[] = {
        // 2 s at 22050 Hz, exactly; no sentence silence beside it.
        {"<speak>Hello <break time=\"2s\"/> world.</speak>", "[" HELLO "] <44100> [" WORLD ".]"},
        {"<speak>Hello. World.</speak>", "[" HELLO ".] <4410> [" WORLD ".]"},
        {"<speak><s>Hello</s><s>world</s></speak>", "[" HELLO "] <4410> [" WORLD "]"},
        {"<speak><break time='500ms'/><break time='250ms'/>Hello</speak>", "<16538> [" HELLO "]"},
        {"<speak>Hello<break time='1s'/></speak>", "[" HELLO "] <22050>"},
        {"<speak><mark name='a'/>Hello <mark name='b'/>world<mark name='end'/></speak>",
         "#a [" HELLO "] #b [" WORLD "] #end"},
        {"<speak>Hello<mark name='m'/><break time='1s'/>world</speak>",
         "[" HELLO "] #m <22050> [" WORLD "]"},
        {"<speak><prosody rate='200%'>Hello</prosody> <prosody "
         "rate='x-slow'>world</prosody></speak>",
         "[" HELLO "]@600 [" WORLD "]@2400"},
        {"<speak>Say <phoneme alphabet='ipa' ph='" TOMATO "'>tomato</phoneme> world</speak>",
         "[s\u02c8e\u026a " TOMATO " " WORLD "]"},
        {"<speak><sub alias='hello'>HLO</sub> <emphasis>world</emphasis></speak>",
         "[" HELLO " " WORLD "]"},
        {"<speak><unknown>Hello</unknown> world</speak>", "[" HELLO " " WORLD "]"},
        {"<speak/>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(speak(c.doc), c.stream) << c.doc;
}

TEST_F(MarkupVoice, MarkupIsAskedForOrRecognised) {
    const std::string doc = "<speak>Hello</speak>";
    EXPECT_EQ(speak(doc, 0), "[" HELLO "]");  // recognised by its <speak
    EXPECT_EQ(speak(doc, 1), "[" HELLO "]");
    EXPECT_NE(speak(doc, -1), "[" HELLO "]");                  // read as text, tags and all
    EXPECT_EQ(speak("Hello <b>", 0), speak("Hello <b>", -1));  // no <speak: plain text
    // Asked for, a text that is no document is refused.
    int status = 0;
    speak("Hello", 1, nullptr, &status);
    EXPECT_EQ(status, KELVOMAR_ERR_MARKUP);
}

TEST_F(MarkupVoice, MalformedDocumentsFailWithTheirPlaceAndSayNothing) {
    const struct {
        const char* doc;
        const char* detail;
    } cases[] = {
        {"<speak>Hello <break time=\"2s\"> world.</speak>",
         "speech markup: line 1, column 40: mismatched tag"},
        {"<speak>\n<prosody rate='fastest'>x</prosody></speak>",
         "speech markup: line 2, column 1: prosody rate \"fastest\" is not a rate"},
        {"<speak><!DOCTYPE x></speak>",
         "speech markup: line 1, column 10: not well-formed (invalid token)"},
    };
    for (const auto& c : cases) {
        int status = 0;
        EXPECT_EQ(speak(c.doc, 0, nullptr, &status), std::string("status 13: ") + c.detail);
        EXPECT_EQ(status, KELVOMAR_ERR_MARKUP);
    }
}

TEST_F(MarkupVoice, ALexiconChangesExactlyTheWordsItLists) {
    TempDir dir;
    write_file(dir.file("lex.tsv"), "world\tany\t/w\xc9\x94\xc9\xb9ld/\nHello\texact\tyellow\n");
    const std::string lex = dir.file("lex.tsv");
    const struct {
        const char* text;
        const char* stream;
    } cases[] = {
        {"Hello world", "[j\u02c8\u025blo\u028a w\u0254\u0279ld]"},
        {"hello WORLD", "[" HELLO " w\xc9\x94\xc9\xb9ld]"},  // exact case: Hello only
        {"Hello worlds", "[j\u02c8\u025blo\u028a w\u02c8\u025c\u02d0ldz]"},  // not inside a word
        {"<speak>world</speak>", "[w\xc9\x94\xc9\xb9ld]"},
    };
    for (const auto& c : cases) EXPECT_EQ(speak(c.text, 0, lex.c_str()), c.stream) << c.text;
    int status = 0;
    speak("Hello", 0, dir.file("none.tsv").c_str(), &status);
    EXPECT_EQ(status, KELVOMAR_ERR_NOT_FOUND);
    write_file(dir.file("bad.tsv"), "word only\n");
    speak("Hello", 0, dir.file("bad.tsv").c_str(), &status);
    EXPECT_EQ(status, KELVOMAR_ERR_CONFIG);
}

TEST_F(MarkupVoice, PhonemeInputGivesTheIdsOfTheEquivalentLexiconEntry) {
    TempDir dir;
    write_file(dir.file("lex.tsv"), "tomato\t/" TOMATO "/\n");
    const std::string by_lexicon = speak("Hello tomato.", 0, dir.file("lex.tsv").c_str());
    EXPECT_EQ(speak("Hello [[" TOMATO "]].", 0), by_lexicon);
    EXPECT_EQ(speak("<speak>Hello <phoneme ph='" TOMATO "'>"
                    "tomato</phoneme>.</speak>"),
              by_lexicon);
    Seen seen;
    seen.config = &config_;
    ASSERT_EQ(kelvomar_synthesize_phonemes(voice_, HELLO " " TOMATO ".", nullptr, render, &seen),
              KELVOMAR_OK)
        << kelvomar_last_error();
    EXPECT_EQ(seen.rendered, by_lexicon);
}

TEST_F(MarkupVoice, PhonemizeListsIdsAndWhatTheMapLacks) {
    struct Got {
        std::vector<std::string> ipa, missing;
        std::vector<size_t> ids;
    } got;
    auto keep = [](const kelvomar_sentence_phonemes* s, void* user) {
        auto* g = static_cast<Got*>(user);
        g->ipa.push_back(s->ipa);
        g->missing.push_back(s->missing);
        g->ids.push_back(s->id_count);
        return 0;
    };
    ASSERT_EQ(kelvomar_phonemize(voice_, "Hello. [[h\xc9\x99\xc7\x82lo]]!", nullptr, keep, &got),
              KELVOMAR_OK)
        << kelvomar_last_error();
    ASSERT_EQ(got.ipa.size(), 2u);
    EXPECT_EQ(got.ipa[0], HELLO ".");
    EXPECT_EQ(got.missing[0], "");
    EXPECT_EQ(got.ids[0], 3u + 2 * 7);  // ^ _ $ and 7 symbols with their pads
    EXPECT_EQ(got.ipa[1], "h\xc9\x99\xc7\x82lo!");
    EXPECT_EQ(got.missing[1], "\xc7\x82");  // ǂ is in no map
}

// A host built against the 1.0 header holds a shorter struct and calls the
// function, not the macro: nothing past its struct may be written, and its
// calls read the fields it has.
#undef kelvomar_synth_params_default
TEST_F(MarkupVoice, AHostOfTheFirstReleaseKeepsItsShorterStruct) {
    // The 1.0 struct ended with volume and its tail padding.
    struct V1Params {
        size_t struct_size;
        int speaker;
        const char* speaker_name;
        float rate, noise_scale, noise_w, sentence_silence, volume;
    };
    constexpr size_t V1 = sizeof(V1Params);
    static_assert(offsetof(kelvomar_synth_params, lexicon_path) >= V1, "new fields after 1.0's");
    unsigned char buffer[sizeof(kelvomar_synth_params) + 16];
    std::memset(buffer, 0xA5, sizeof buffer);
    auto* old = reinterpret_cast<kelvomar_synth_params*>(buffer);
    kelvomar_synth_params_default(old);
    EXPECT_EQ(old->struct_size, V1);
    for (size_t i = V1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    Seen seen;
    seen.config = &config_;
    ASSERT_EQ(kelvomar_synthesize_stream(voice_, "<speak>Hello</speak>", old, render, &seen),
              KELVOMAR_OK)
        << kelvomar_last_error();
    EXPECT_EQ(seen.rendered, "[" HELLO "]");  // the fields it lacks keep their defaults
    // A host of this header gets every field.
    kelvomar_synth_params now;
    kelvomar_synth_params_init(&now, sizeof now);
    EXPECT_EQ(now.struct_size, sizeof now);
    EXPECT_EQ(now.ssml, 0);
    EXPECT_EQ(now.lexicon_path, nullptr);
}

}  // namespace
