// Voices of the native interface end to end, with the echo models (they send
// their inputs back as the waveform: [32767, n, ID_1 .. ID_n, scales x 1000
// (, sid)]) and the real espeak-ng: what reaches the model sentence by
// sentence, the chunks, the options, the errors, and voices on threads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/params.h"
#include "base/utf8.h"
#include "config/voice_config.h"
#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "native_test_util.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/sentence_phonemes.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// Loads with default parameters and the tests' espeak-ng data; a null config leaves the choice of
// configuration to the library. A failed load is recorded without ending the test, since ASSERT
// cannot be used in a function that returns a value. Callers therefore check the result for null
// themselves.
kelvomar_voice* load(const std::string& model, const char* config = nullptr) {
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = ESPEAK_DATA;
    p.config_path = config;
    kelvomar_voice* voice = nullptr;
    EXPECT_EQ(kelvomar_voice_load(model.c_str(), &p, &voice), KELVOMAR_OK) << kelvomar_last_error();
    return voice;
}

// One model run as the echo model returned it.
struct EchoRun {
    // As the model received them, framing symbols and pads included.
    std::vector<int64_t> ids;
    // Noise scale, length scale and noise width, in that order, each times 1000.
    std::vector<int> scales_k;
    // Stays 0 when the model has no "sid" to send back.
    int speaker = 0;
};

// The runs of one chunk: each begins with 32767 and its length; what follows
// the last is the silence after the sentence.
std::vector<EchoRun> echo_runs(const std::vector<int16_t>& s, bool with_speaker,
                               size_t* silence = nullptr) {
    std::vector<EchoRun> runs;
    size_t pos = 0;
    // A run needs its marker and its length, hence two samples. A zero sample ends the loop, which
    // is how the silence after the last run is told from another run.
    while (pos + 1 < s.size() && s[pos] == 32767) {
        const size_t n = static_cast<size_t>(s[pos + 1]);
        EchoRun run;
        // With pos 0 and n 5, the IDs are samples 2 to 6, the scales 7 to 9, and the next run
        // starts at 10, which is pos + 5 + n.
        run.ids.assign(s.begin() + pos + 2, s.begin() + pos + 2 + n);
        run.scales_k.assign(s.begin() + pos + 2 + n, s.begin() + pos + 5 + n);
        pos += 5 + n;
        // The speaker is one more sample after the scales. The flag has to match the model: left
        // out for a model with "sid", the speaker would be taken for the start of the next run or
        // for silence.
        if (with_speaker) run.speaker = s[pos++];
        runs.push_back(run);
    }
    // Also catches a misread layout, since leftover IDs or scales are not zero.
    for (size_t i = pos; i < s.size(); ++i) EXPECT_EQ(s[i], 0) << "silence at " << i;
    if (silence != nullptr) *silence = s.size() - pos;
    return runs;
}

// IDs back as the phoneme text, without the framing symbols and the pads.
std::string phonemes_of(const std::vector<int64_t>& ids, const VoiceConfig& config) {
    // The configuration's map turned round, from ID to symbol. It takes the first ID of each
    // entry, so it suits maps that give a symbol one ID of its own.
    std::map<int64_t, int32_t> symbol;
    for (int i = 0; i < config.phoneme_id_map_count; ++i)
        symbol[config.phoneme_id_map[i].ids[0]] = config.phoneme_id_map[i].codepoint;
    std::string out;
    for (int64_t id : ids) {
        // at() throws on an ID outside the map, so an unknown ID fails the test instead of
        // vanishing from the text.
        const int32_t c = symbol.at(id);
        if (c == '^' || c == '_' || c == '$') continue;
        utf8_append(&out, c);
    }
    return out;
}

// Reads the configuration beside the model, so that tests can turn IDs back into symbols with the
// model's own map.
VoiceConfig config_of(const std::string& model) {
    VoiceConfig config;
    EXPECT_EQ(voice_config_load((model + ".json").c_str(), &config), 0);
    return config;
}

class NativeVoice : public ::testing::Test {
protected:
    // The callback is process-wide and its user pointer is a local of the test body. Resetting it
    // here covers tests that an ASSERT ended early, so the next test does not log into an object
    // that is gone.
    void TearDown() override { kelvomar_set_log_callback(nullptr, nullptr); }
};

// The echo model returns its input IDs as samples, so decoding a chunk shows exactly which
// phonemes reached the model. One expected string stands for one chunk.
TEST_F(NativeVoice, SentencesReachTheModelOneByOneWithClausePunctuation) {
    // espeak-ng 1.51 (Debian 12) phonemes of each clause, joined with the
    // clause's punctuation and a word boundary, as a trained voice's map has
    // them. Before: both sentences glued into one run without punctuation.
    const struct {
        const char* text;
        std::vector<std::string> sentences;
    } cases[] = {
        {"Hello world. How are you?",
         {"h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld.",
          "h\u02c8a\u028a \u0251\u02d0\u0279 ju\u02d0?"}},
        {"Fine, thanks; ok: yes!",
         {"f\u02c8a\u026an, \u03b8\u02c8\u00e6\u014bks; \u02cco\u028ak\u02c8e\u026a: "
          "j\u02c8\u025bs!"}},
        {"Hi, X", {"h\u02c8a\u026a, \u02c8\u025bks"}},
        // espeak-ng ends a clause after "Dr." and "Mr."; no punctuation or
        // sentence break belongs there.
        {"Dr. Smith met Mr. Jones.",
         {"d\u02c8\u0251\u02d0kt\u025a sm\u02c8\u026a\u03b8 m\u02c8\u025bt m\u02c8\u026ast\u025a "
          "d\u0292\u02c8o\u028anz."}},
    };
    const std::string model = fixture_model("echo");
    const VoiceConfig config = config_of(model);
    VoiceOwner v{load(model)};
    ASSERT_NE(v.voice, nullptr);
    for (const auto& c : cases) {
        Stream s;
        ASSERT_EQ(stream(v.voice, c.text, &s), KELVOMAR_OK) << kelvomar_last_error();
        std::vector<std::string> got;
        for (const Chunk& chunk : s.chunks) {
            std::vector<EchoRun> runs = echo_runs(chunk.samples, false);
            // Must be fatal, because the next line reads runs[0]. It also states that a short
            // sentence is one model run.
            ASSERT_EQ(runs.size(), 1u) << c.text;
            got.push_back(phonemes_of(runs[0].ids, config));
        }
        EXPECT_EQ(got, c.sentences) << c.text;
    }
}

TEST_F(NativeVoice, ChunksCarryIndexSpanSilenceAndTheLastMark) {
    // Leading, doubled and trailing blanks and a line end surround the sentences; none of them may
    // show up in the chunks' text.
    const char* text = "  Hello world.\nHow are you?  Fine. ";
    VoiceOwner v{load(fixture_model("echo"))};
    ASSERT_NE(v.voice, nullptr);
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.sentence_silence = 0.5f;
    Stream s;
    ASSERT_EQ(stream(v.voice, text, &s, &p), KELVOMAR_OK) << kelvomar_last_error();
    ASSERT_EQ(s.chunks.size(), 3u);
    const char* spans[] = {"Hello world.", "How are you?", "Fine."};
    for (int i = 0; i < 3; ++i) {
        const Chunk& c = s.chunks[static_cast<size_t>(i)];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.count, 3);
        EXPECT_EQ(c.text, spans[i]);
        EXPECT_EQ(c.last, i == 2 ? 1 : 0);
        EXPECT_EQ(c.split, 0);
        // echo_runs counts the zeros after the run: 0.5 s x 22050 Hz = 11025 samples, and none
        // after the third sentence.
        size_t silence = 0;
        EXPECT_EQ(echo_runs(c.samples, false, &silence).size(), 1u);
        EXPECT_EQ(silence, i == 2 ? 0u : 11025u) << "0.5 s at 22050 Hz after all but the last";
    }
}

TEST_F(NativeVoice, TextOfAnyLengthIsSpokenWhole) {
    // Over 8 KiB and 200 sentences; the old path kept the first 8191 bytes
    // and at most 4096 phonemes of them.
    std::string text;
    // The fixed words and blanks take 46 bytes a sentence and the numbers 492 digits in all: 200 x
    // 46 + 492 = 9692 bytes.
    for (int i = 1; i <= 200; ++i)
        text += "This is sentence " + std::to_string(i) + " of a rather long text here. ";
    ASSERT_GT(text.size(), 8192u);
    VoiceOwner v{load(fixture_model("echo"))};
    ASSERT_NE(v.voice, nullptr);
    kelvomar_audio* audio = nullptr;
    ASSERT_EQ(kelvomar_synthesize(v.voice, text.c_str(), nullptr, &audio), KELVOMAR_OK);
    // A long text is not a long sentence: 200 sentences are counted and none of them had to be
    // split.
    EXPECT_EQ(audio->sentence_count, 200);
    EXPECT_EQ(audio->split_sentences, 0);
    kelvomar_audio_free(audio);

    Stream s;
    ASSERT_EQ(stream(v.voice, text.c_str(), &s), KELVOMAR_OK);
    ASSERT_EQ(s.chunks.size(), 200u);
    EXPECT_EQ(s.chunks.back().text, "This is sentence 200 of a rather long text here.");
    const VoiceConfig config = config_of(fixture_model("echo"));
    const std::string last = phonemes_of(echo_runs(s.chunks.back().samples, false)[0].ids, config);
    // The last sentence is phonemized again by itself as the reference. If text were lost or
    // shifted on the way through the 199 sentences before it, the two would differ.
    SentencePhonemes alone;
    const std::string tail = "This is sentence 200 of a rather long text here.";
    ASSERT_EQ(sentence_phonemize("en-us", tail.data(), tail.size(), &alone), 0);
    // A symbol with one ID takes two places, itself and a pad, and the framing takes three more:
    // 10 symbols need 23, and this gives 28.
    std::vector<int64_t> ids(alone.codepoints.size() * 2 + 8);
    // The encoder returns how many IDs it wrote; trimming to that count keeps the unused zeros out
    // of the comparison.
    ids.resize(static_cast<size_t>(
        phoneme_ids_encode(alone.codepoints.data(), static_cast<int>(alone.codepoints.size()),
                           &config, ids.data(), static_cast<int>(ids.size()))));
    EXPECT_EQ(last, phonemes_of(ids, config));
}

// Two sentences over the limit, one with a comma every nine words and one without any clause end,
// take the two ways of cutting. Joined again, the runs must give the phonemes of the uncut
// sentence.
TEST_F(NativeVoice, SentenceOverTheModelLimitIsSplitNeverCut) {
    std::string clauses, words;
    for (int i = 0; i < 90; ++i) clauses += "the quick brown fox jumps over the lazy dog, ";
    clauses += "and that is all.";
    // No punctuation before the final full stop, so the cuts can only fall between words.
    for (int i = 0; i < 700; ++i) words += "banana ";
    words += "end.";
    const std::string model = fixture_model("echo");
    const VoiceConfig config = config_of(model);
    VoiceOwner v{load(model)};
    ASSERT_NE(v.voice, nullptr);
    // The phonemes of the repeated word alone. A run that ends in all of them was cut after a
    // whole word, not inside one.
    SentencePhonemes banana;
    ASSERT_EQ(sentence_phonemize("en-us", "banana", 6, &banana), 0);
    std::vector<int64_t> banana_ids(64);
    banana_ids.resize(static_cast<size_t>(
        phoneme_ids_encode(banana.codepoints.data(), static_cast<int>(banana.codepoints.size()),
                           &config, banana_ids.data(), 64)));
    const std::string banana_text = phonemes_of(banana_ids, config);
    for (int which = 0; which < 2; ++which) {
        const std::string& text = which == 0 ? clauses : words;
        // The whole sentence's phonemes, as one stream.
        SentencePhonemes whole;
        ASSERT_EQ(sentence_phonemize("en-us", text.data(), text.size(), &whole), 0);
        // 2101 symbols at two IDs each plus three for the framing come to 4205 IDs, more than the
        // 4096 of one run.
        ASSERT_GT(whole.codepoints.size(), 2100u) << "needs more than one run of 4096 IDs";

        Stream s;
        ASSERT_EQ(stream(v.voice, text.c_str(), &s), KELVOMAR_OK) << kelvomar_last_error();
        // Cut into pieces of about 1000 bytes before phonemizing, each its
        // own chunk of one run.
        std::vector<EchoRun> runs;
        for (const Chunk& c : s.chunks) {
            const std::vector<EchoRun> more = echo_runs(c.samples, false);
            runs.insert(runs.end(), more.begin(), more.end());
        }
        ASSERT_GE(runs.size(), 2u);
        // The first chunk already carries the total number of runs, although later runs have not
        // been delivered at that point.
        EXPECT_EQ(s.chunks[0].split, static_cast<int>(runs.size()));
        std::string joined;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_LE(runs[i].ids.size(), static_cast<size_t>(MAX_PHONEME_IDS));
            const std::string part = phonemes_of(runs[i].ids, config);
            if (i + 1 < runs.size()) {
                // At a clause end where there is one, else between words.
                if (which == 0) {
                    // The comma stays with the clause it ends, so it is the last symbol of the run
                    // before the cut.
                    EXPECT_EQ(part.back(), ',');
                } else {
                    EXPECT_TRUE(ends_with(part, banana_text)) << part.substr(part.size() - 20);
                }
            }
            // The word boundary at a cut belongs to neither run, so one space is put back between
            // them: "a," and "b." become "a, b.".
            joined += (i > 0 ? " " : "") + part;
        }
        // Sized from the whole sentence instead of MAX_PHONEME_IDS, because the reference is
        // encoded without being split.
        std::vector<int64_t> ids(whole.codepoints.size() * 2 + 8);
        const int n =
            phoneme_ids_encode(whole.codepoints.data(), static_cast<int>(whole.codepoints.size()),
                               &config, ids.data(), static_cast<int>(ids.size()));
        ids.resize(static_cast<size_t>(n));
        EXPECT_EQ(joined, phonemes_of(ids, config)) << "every phoneme is spoken once, in order";
    }
    kelvomar_audio* audio = nullptr;
    ASSERT_EQ(kelvomar_synthesize(v.voice, (clauses + " Short one.").c_str(), nullptr, &audio),
              KELVOMAR_OK);
    // split_sentences counts the sentences that were split, not their pieces: the long one adds 1
    // however many runs it took, the short one nothing.
    EXPECT_EQ(audio->sentence_count, 2);
    EXPECT_EQ(audio->split_sentences, 1);
    kelvomar_audio_free(audio);
}

// A sentence of minutes of audio (a text without sentence ends) is handed on
// in parts, so no caller holds it whole: the parts carry the sentence's index
// and span, only the last is marked last, and together they are what the
// whole call returns, the split counted once.
TEST_F(NativeVoice, VeryLongSentenceComesInParts) {
    std::string text;
    // A single line end does not end a sentence, so the 600 lines and "Bye." form one sentence of
    // 3604 bytes.
    for (int i = 0; i < 600; ++i) text += "hello\n";
    text += "Bye.";
    // The demo voice is used here because the echo model's output is just a few samples longer
    // than its IDs, far too short to be handed on in parts.
    VoiceOwner v{load(demo_model())};
    ASSERT_NE(v.voice, nullptr);
    Stream s;
    ASSERT_EQ(stream(v.voice, text.c_str(), &s), KELVOMAR_OK) << kelvomar_last_error();
    ASSERT_GE(s.chunks.size(), 3u);
    std::vector<int16_t> joined;
    for (size_t i = 0; i < s.chunks.size(); ++i) {
        const Chunk& c = s.chunks[i];
        EXPECT_EQ(c.index, 0);
        EXPECT_EQ(c.count, 1);
        // Each part reports that its sentence was split, not just the first or the last one.
        EXPECT_GT(c.split, 1);
        EXPECT_EQ(c.last, i + 1 == s.chunks.size() ? 1 : 0);
        EXPECT_NE(text.find(c.text), std::string::npos);  // a piece of the sentence
        // About a million samples a part; a whole sentence would be all of them.
        EXPECT_LT(c.samples.size(), size_t{2} << 20);
        joined.insert(joined.end(), c.samples.begin(), c.samples.end());
    }
    kelvomar_audio* audio = nullptr;
    ASSERT_EQ(kelvomar_synthesize(v.voice, text.c_str(), nullptr, &audio), KELVOMAR_OK);
    EXPECT_EQ(audio->split_sentences, 1);
    // Compares two separate syntheses sample by sample, so it relies on the voice giving the same
    // audio for the same text.
    EXPECT_EQ(std::vector<int16_t>(audio->samples, audio->samples + audio->sample_count), joined);
    kelvomar_audio_free(audio);
}

// Each case changes one option or a related pair and reads from the echoed samples what the model
// was given. Volume is the exception: it acts on the samples after the model, so it shows in their
// size.
TEST_F(NativeVoice, OptionsReachTheModelAndTheSamples) {
    const std::string echo = fixture_model("echo");          // length_scale 1.2
    const std::string echo_sid = fixture_model("echo_sid");  // "sid" defaults to -7
    TempDir dir;
    // echo_sid with a speaker map.
    std::string json = read_file(echo_sid + ".json");
    // Position 1 is just behind the opening brace, and the comma at the end of the inserted text
    // joins it to the members that follow.
    json.insert(
        1,
        R"("num_speakers": 4, "speaker_id_map": {"ann": 0, "bo": 3}, "language": {"code": "en_GB"},)");
    write_file(dir.file("speakers.json"), json);

    kelvomar_synth_params defaults;
    kelvomar_synth_params_default(&defaults);
    // The rate divides the length scale: echo's 1.2 becomes 1.2 / 2 = 0.6, expected as 600, at
    // rate 2, and 1.2 / 0.5 = 2.4, expected as 2400, at rate 0.5.
    const struct {
        const char* name;
        // Must point at echo or echo_sid above: the loop compares this address to learn whether
        // the output holds a speaker.
        const std::string* model;
        bool speakers_file;
        void (*set)(kelvomar_synth_params*);
        std::vector<int> scales_k;
        int speaker;  // what the echo_sid model received
        int first;    // the first sample: 32767 times the volume
    } cases[] = {
        {"defaults", &echo, false, [](kelvomar_synth_params*) {}, {667, 1200, 800}, 0, 32767},
        {"rate 2",
         &echo,
         false,
         [](kelvomar_synth_params* p) { p->rate = 2.0f; },
         {667, 600, 800},
         0,
         32767},
        {"rate 0.5",
         &echo,
         false,
         [](kelvomar_synth_params* p) { p->rate = 0.5f; },
         {667, 2400, 800},
         0,
         32767},
        {"noise",
         &echo,
         false,
         [](kelvomar_synth_params* p) {
             p->noise_scale = 0.25f;
             // Zero is a value in its own right: the third scale has to arrive as 0, not as the
             // voice's 800.
             p->noise_w = 0.0f;
         },
         {250, 1200, 0},
         0,
         32767},
        {"volume",
         &echo,
         false,
         [](kelvomar_synth_params* p) { p->volume = 0.5f; },
         {333, 600, 400},
         0,
         16383},
        {"no speaker",
         &echo_sid,
         false,
         [](kelvomar_synth_params*) {},
         {667, 1000, 800},
         -7,
         32767},
        {"speaker 3",
         &echo_sid,
         false,
         [](kelvomar_synth_params* p) { p->speaker = 3; },
         {667, 1000, 800},
         3,
         32767},
        {"speaker bo",
         &echo_sid,
         true,
         [](kelvomar_synth_params* p) { p->speaker_name = "bo"; },
         {667, 1000, 800},
         3,
         32767},
    };
    for (const auto& c : cases) {
        // The temporary path lives until the whole initialisation is done, so its c_str() is valid
        // throughout load.
        VoiceOwner v{load(*c.model, c.speakers_file ? dir.file("speakers.json").c_str() : nullptr)};
        ASSERT_NE(v.voice, nullptr) << c.name;
        kelvomar_synth_params p = defaults;
        c.set(&p);
        Stream s;
        ASSERT_EQ(stream(v.voice, "Hi.", &s, &p), KELVOMAR_OK)
            << c.name << ": " << kelvomar_last_error();
        ASSERT_EQ(s.chunks.size(), 1u);
        const bool with_sid = c.model == &echo_sid;
        EXPECT_EQ(s.chunks[0].samples[0], c.first) << c.name;
        // At volume 0.5 the marker 32767 comes out as 16383, so echo_runs would find no run. The
        // scales are the last three samples here, as echo sends no speaker and a last chunk has no
        // silence: 667, 1200 and 800 arrive as 333, 600 and 400.
        if (c.first != 32767) {
            // Scaled samples: the lengths and IDs are halved too.
            EXPECT_EQ(std::vector<int>(s.chunks[0].samples.end() - 3, s.chunks[0].samples.end()),
                      c.scales_k)
                << c.name;
            continue;
        }
        const std::vector<EchoRun> runs = echo_runs(s.chunks[0].samples, with_sid);
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0].scales_k, c.scales_k) << c.name;
        // Plain echo sends no speaker back, so there is nothing to compare for it.
        if (with_sid) {
            EXPECT_EQ(runs[0].speaker, c.speaker) << c.name;
        }
    }

    VoiceOwner v{load(echo_sid, dir.file("speakers.json").c_str())};
    ASSERT_NE(v.voice, nullptr);
    // Four speakers are declared but only 0 and 3 have names. Speaker 1 therefore exists and its
    // name is null, while an unknown name gives -1.
    EXPECT_EQ(kelvomar_voice_speaker_count(v.voice), 4);
    EXPECT_STREQ(kelvomar_voice_speaker_name(v.voice, 3), "bo");
    EXPECT_EQ(kelvomar_voice_speaker_name(v.voice, 1), nullptr);
    EXPECT_EQ(kelvomar_voice_speaker_id(v.voice, "ann"), 0);
    EXPECT_EQ(kelvomar_voice_speaker_id(v.voice, "cy"), -1);
    EXPECT_EQ(kelvomar_voice_sample_rate(v.voice), 22050);
    EXPECT_STREQ(kelvomar_voice_espeak_voice(v.voice), "en-us");
    EXPECT_STREQ(kelvomar_voice_language(v.voice), "en_GB");
    EXPECT_STREQ(kelvomar_voice_id(v.voice), "echo_sid");
    EXPECT_STREQ(kelvomar_voice_id(nullptr), "");
}

// The loads come first, then the arguments of a synthesis on one good voice, then the ends of the
// allowed ranges, and last the texts that hold nothing to speak.
TEST_F(NativeVoice, FailuresGiveACodeAMessageAndAnErrorLine) {
    TempDir dir;
    const std::string echo = fixture_model("echo");
    // Both files exist and are valid JSON, so what is refused is their content: an array has no
    // members, and the object lacks the map. That sets ERR_CONFIG apart from ERR_NOT_FOUND.
    write_file(dir.file("array.json"), "[]");
    write_file(dir.file("nomap.json"), "{\"audio\": {\"sample_rate\": 16000}}");
    const std::string missing = dir.file("missing.onnx");
    const struct {
        std::string model;
        std::string config;  // "" for the default
        int status;
        std::string detail;
    } loads[] = {
        {missing, "", KELVOMAR_ERR_NOT_FOUND, "model file not found: " + missing},
        {echo, dir.file("none.json"), KELVOMAR_ERR_NOT_FOUND,
         "voice configuration not found: " + dir.file("none.json")},
        {echo, dir.file("array.json"), KELVOMAR_ERR_CONFIG,
         "voice configuration is not a JSON object: " + dir.file("array.json")},
        {echo, dir.file("nomap.json"), KELVOMAR_ERR_CONFIG,
         "voice configuration has no phoneme_id_map: " + dir.file("nomap.json")},
        {fixture_model("corrupt"), "", KELVOMAR_ERR_MODEL,
         "cannot load model: " + fixture_model("corrupt")},
    };
    for (const auto& c : loads) {
        LogLines log;
        kelvomar_set_log_callback(keep_line, &log);
        FdCapture err;
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = ESPEAK_DATA;
        p.config_path = c.config.empty() ? nullptr : c.config.c_str();
        kelvomar_voice* voice = reinterpret_cast<kelvomar_voice*>(&p);  // must be reset
        EXPECT_EQ(kelvomar_voice_load(c.model.c_str(), &p, &voice), c.status) << c.detail;
        EXPECT_EQ(voice, nullptr);
        const std::string detail = kelvomar_last_error();
        // Compares the start only, because the reason a model cannot be loaded may follow its
        // path.
        EXPECT_EQ(detail.compare(0, c.detail.size(), c.detail), 0) << detail;
        ASSERT_FALSE(log.lines.empty());
        // The callback's last line and kelvomar_last_error() must hold the very same text, so a
        // host can rely on either.
        EXPECT_EQ(log.lines.back(), std::make_pair(int{KELVOMAR_LOG_ERROR}, detail));
        EXPECT_EQ(err.text(), "") << "a log callback takes the lines instead of standard error";
        // log ends with this round of the loop, so the callback must stop pointing at it first.
        kelvomar_set_log_callback(nullptr, nullptr);
    }
    EXPECT_STREQ(kelvomar_status_message(KELVOMAR_ERR_NOT_FOUND), "file not found");
    EXPECT_STREQ(kelvomar_status_message(999), "unknown status");

    kelvomar_voice* voice = nullptr;
    // A null model path, then a null place for the result, then a zeroed struct whose struct_size
    // is 0: all three are the caller's mistakes, told apart from a model that fails to load.
    EXPECT_EQ(kelvomar_voice_load(nullptr, nullptr, &voice), KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_voice_load(echo.c_str(), nullptr, nullptr), KELVOMAR_ERR_ARGUMENT);
    kelvomar_voice_params zero{};
    EXPECT_EQ(kelvomar_voice_load(echo.c_str(), &zero, &voice), KELVOMAR_ERR_ARGUMENT);
    kelvomar_voice_params negative;
    kelvomar_voice_params_default(&negative);
    // Before: INT_MAX threads ended in "cannot load model: std::bad_alloc".
    for (int threads : {-1, KELVOMAR_INTRA_OP_THREADS_MAX + 1, std::numeric_limits<int>::max()}) {
        // Just below the range, just above it, and the largest int. The struct is otherwise valid,
        // so the thread count alone causes the refusal.
        negative.intra_op_threads = threads;
        EXPECT_EQ(kelvomar_voice_load(echo.c_str(), &negative, &voice), KELVOMAR_ERR_ARGUMENT);
        EXPECT_EQ(std::string(kelvomar_last_error()),
                  "voice load: intra_op_threads " + std::to_string(threads) + " is not 0 to " +
                      std::to_string(KELVOMAR_INTRA_OP_THREADS_MAX));
    }

    VoiceOwner v{load(echo)};
    ASSERT_NE(v.voice, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case spoils one field of otherwise default parameters, so the status can be traced to
    // that field. An unusable speaker has its own code, apart from the other arguments.
    const struct {
        const char* name;
        void (*set)(kelvomar_synth_params*);
        int status;
    } synths[] = {
        {"rate 0", [](kelvomar_synth_params* p) { p->rate = 0.0f; }, KELVOMAR_ERR_ARGUMENT},
        {"rate -1", [](kelvomar_synth_params* p) { p->rate = -1.0f; }, KELVOMAR_ERR_ARGUMENT},
        // Each of these would make one call cost without bound.
        {"rate 1e-40", [](kelvomar_synth_params* p) { p->rate = 1e-40f; }, KELVOMAR_ERR_ARGUMENT},
        {"rate 0.19", [](kelvomar_synth_params* p) { p->rate = 0.19f; }, KELVOMAR_ERR_ARGUMENT},
        {"rate 10.5", [](kelvomar_synth_params* p) { p->rate = 10.5f; }, KELVOMAR_ERR_ARGUMENT},
        {"noise width 11", [](kelvomar_synth_params* p) { p->noise_w = 11.0f; },
         KELVOMAR_ERR_ARGUMENT},
        {"noise scale 1e30", [](kelvomar_synth_params* p) { p->noise_scale = 1e30f; },
         KELVOMAR_ERR_ARGUMENT},
        {"silence 1e9", [](kelvomar_synth_params* p) { p->sentence_silence = 1e9f; },
         KELVOMAR_ERR_ARGUMENT},
        {"volume 11", [](kelvomar_synth_params* p) { p->volume = 11.0f; }, KELVOMAR_ERR_ARGUMENT},
        {"silence -1", [](kelvomar_synth_params* p) { p->sentence_silence = -1.0f; },
         KELVOMAR_ERR_ARGUMENT},
        {"unknown name", [](kelvomar_synth_params* p) { p->speaker_name = "zed"; },
         KELVOMAR_ERR_SPEAKER},
        {"speaker 2 of one", [](kelvomar_synth_params* p) { p->speaker = 2; },
         KELVOMAR_ERR_SPEAKER},
        {"speaker -2", [](kelvomar_synth_params* p) { p->speaker = -2; }, KELVOMAR_ERR_SPEAKER},
        {"struct_size 0", [](kelvomar_synth_params* p) { p->struct_size = 0; },
         KELVOMAR_ERR_ARGUMENT},
    };
    for (const auto& c : synths) {
        kelvomar_synth_params p;
        kelvomar_synth_params_default(&p);
        c.set(&p);
        Stream s;
        FdCapture err;
        EXPECT_EQ(stream(v.voice, "Hello.", &s, &p), c.status) << c.name;
        // Refused parameters produce no audio at all, not even a first sentence.
        EXPECT_TRUE(s.chunks.empty()) << c.name;
        // No callback is set in this loop. The comparison is exact, so one refusal writes one line
        // and nothing from a second layer.
        EXPECT_EQ(err.text(), std::string(kelvomar_last_error()) + "\n")
            << "standard error without a callback";
    }
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.rate = 1e-30f;
    Stream s;
    EXPECT_EQ(stream(v.voice, "Hello.", &s, &p), KELVOMAR_ERR_ARGUMENT);
    EXPECT_STREQ(kelvomar_last_error(), "synthesis: rate 1e-30 is not 0.2 to 10");
    // A NaN compares false with both ends of a range, so a test for "below the minimum or above
    // the maximum" alone would let it pass. It needs a case of its own.
    p.rate = nan;
    EXPECT_EQ(stream(v.voice, "Hello.", &s, &p), KELVOMAR_ERR_ARGUMENT);
    // The ends of the ranges are in them.
    const struct {
        float rate, noise_w, silence;
    } edges[] = {{KELVOMAR_RATE_MIN, KELVOMAR_NOISE_MAX, KELVOMAR_SENTENCE_SILENCE_MAX},
                 {KELVOMAR_RATE_MAX, -1.0f, 0.0f}};
    for (const auto& e : edges) {
        kelvomar_synth_params q;
        kelvomar_synth_params_default(&q);
        q.rate = e.rate;
        q.noise_w = e.noise_w;
        // Both noise fields take the same value: the maximum in the first round and -1 in the
        // second, which is accepted although it lies below zero.
        q.noise_scale = e.noise_w;
        q.sentence_silence = e.silence;
        Stream ok;
        EXPECT_EQ(stream(v.voice, "Hello. There.", &ok, &q), KELVOMAR_OK) << e.rate;
        // Two sentences, so that the longest allowed silence is really placed between two chunks.
        EXPECT_EQ(ok.chunks.size(), 2u) << e.rate;
    }
    // Without a text there is nothing to read, and without a chunk function there is nobody to
    // hand the audio to; both are argument errors.
    EXPECT_EQ(kelvomar_synthesize_stream(v.voice, nullptr, nullptr, keep_chunk, &s),
              KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_synthesize_stream(v.voice, "Hi.", nullptr, nullptr, nullptr),
              KELVOMAR_ERR_ARGUMENT);

    // espeak-ng runs with one data directory per process.
    kelvomar_voice_params other;
    kelvomar_voice_params_default(&other);
    other.espeak_data_path = "/usr/share/espeak-ng-data";
    // v is still loaded with ESPEAK_DATA at this point, which is what makes a second directory a
    // conflict.
    EXPECT_EQ(kelvomar_voice_load(echo.c_str(), &other, &voice), KELVOMAR_ERR_ESPEAK);
    // Nothing to speak is no failure, and no chunk.
    for (const char* text : {"", "   ", "... !"}) {
        Stream none;
        EXPECT_EQ(stream(v.voice, text, &none), KELVOMAR_OK) << text;
        EXPECT_TRUE(none.chunks.empty()) << text;
    }
}

// Filled by the log callback and the chunk callback together, so that seen holds model runs and
// deliveries in the order they happened.
struct Events {
    std::vector<std::string> seen;
    // -1 matches no sentence index, so by default nothing is stopped.
    int stop_at = -1;
    std::vector<std::pair<int, std::string>> stops;  // the lines about the host's stop
};

void event_line(int level, const char* line, void* user) {
    auto* e = static_cast<Events*>(user);
    // Relies on the exact text of the line logged for a model run. If that line is reworded, the
    // "run" entries disappear and the order checks fail.
    if (std::strcmp(line, "Running ONNX inference...") == 0) e->seen.push_back("run");
    if (std::strstr(line, "stopped by the host") != nullptr) e->stops.push_back({level, line});
}

int event_chunk(const kelvomar_chunk* c, void* user) {
    auto* e = static_cast<Events*>(user);
    // Recorded before the answer is given, so a refused chunk still appears in seen.
    e->seen.push_back("chunk " + std::to_string(c->sentence_index));
    // A value other than 0 asks the synthesis to stop.
    return c->sentence_index == e->stop_at ? 1 : 0;
}

TEST_F(NativeVoice, EachSentenceIsDeliveredBeforeTheNextIsMade) {
    VoiceOwner v{load(fixture_model("echo"))};
    ASSERT_NE(v.voice, nullptr);
    const char* text = "One sentence. Another one. And a third.";
    Events all;
    kelvomar_set_log_callback(event_line, &all);
    ASSERT_EQ(kelvomar_synthesize_stream(v.voice, text, nullptr, event_chunk, &all), KELVOMAR_OK);
    // Had the sentences been made first and delivered afterwards, the three "run" entries would
    // stand together at the front.
    EXPECT_EQ(all.seen,
              (std::vector<std::string>{"run", "chunk 0", "run", "chunk 1", "run", "chunk 2"}));

    // A stop the host asks for is no error, and names the sentence whose
    // audio it refused (before: "after 0 of 3 sentences" for the first).
    const std::vector<std::pair<int, std::vector<std::string>>> stops = {
        {0, {"run", "chunk 0"}},
        {1, {"run", "chunk 0", "run", "chunk 1"}},
    };
    for (const auto& stop : stops) {
        Events stopped;
        stopped.stop_at = stop.first;
        // Points the callback at this round's object; the one of the round before no longer
        // exists.
        kelvomar_set_log_callback(event_line, &stopped);
        EXPECT_EQ(kelvomar_synthesize_stream(v.voice, text, nullptr, event_chunk, &stopped),
                  KELVOMAR_ERR_CANCELLED);
        // Nothing follows the refused chunk: the next sentence is not even run through the model.
        EXPECT_EQ(stopped.seen, stop.second);
        // Indexes count from 0 and the message from 1, so a stop at index 0 names sentence 1 of 3.
        const std::string detail =
            "synthesis stopped by the host: it refused the audio of sentence " +
            std::to_string(stop.first + 1) + " of 3";
        // Exactly one line, at information level: the host's own decision is not logged as an
        // error, though the call returns a code and kelvomar_last_error() holds the same text.
        EXPECT_EQ(stopped.stops,
                  (std::vector<std::pair<int, std::string>>{{KELVOMAR_LOG_INFO, detail}}));
        EXPECT_EQ(kelvomar_last_error(), detail);
    }
}

TEST_F(NativeVoice, BufferHoldsTheStreamAndWritesAsWav) {
    VoiceOwner v{load(fixture_model("echo"))};
    ASSERT_NE(v.voice, nullptr);
    const char* text = "Hello world. How are you?";
    Stream s;
    ASSERT_EQ(stream(v.voice, text, &s), KELVOMAR_OK);
    // The chunks joined in order, with their silences, must equal the buffer of the single call
    // and later the samples in the file.
    std::vector<int16_t> streamed;
    for (const Chunk& c : s.chunks)
        streamed.insert(streamed.end(), c.samples.begin(), c.samples.end());

    kelvomar_audio* audio = nullptr;
    ASSERT_EQ(kelvomar_synthesize(v.voice, text, nullptr, &audio), KELVOMAR_OK);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(std::vector<int16_t>(audio->samples, audio->samples + audio->sample_count), streamed);
    EXPECT_EQ(audio->sample_rate, 22050);
    EXPECT_EQ(audio->sentence_count, 2);

    TempDir dir;
    ASSERT_EQ(kelvomar_wav_write(dir.file("a.wav").c_str(), audio->samples, audio->sample_count,
                                 audio->sample_rate),
              KELVOMAR_OK);
    WavFile wav;
    ASSERT_TRUE(parse_wav(read_file(dir.file("a.wav")), &wav));
    EXPECT_EQ(wav.sample_rate, 22050);
    EXPECT_EQ(wav.samples, streamed);
    // Null samples are allowed when the count is 0. The result is a valid file of just the 44
    // header bytes; with a count of 1, further down, the same null is refused.
    EXPECT_EQ(kelvomar_wav_write(dir.file("empty.wav").c_str(), nullptr, 0, 16000), KELVOMAR_OK);
    EXPECT_EQ(read_file(dir.file("empty.wav")).size(), 44u);

    // One line says why the file is not there; the code and the detail say
    // it again to the program, not to the log.
    {
        FdCapture err;
        EXPECT_EQ(kelvomar_wav_write(dir.file("no/such/dir.wav").c_str(), audio->samples, 1, 22050),
                  KELVOMAR_ERR_FILE);
        EXPECT_EQ(err.text(), "Cannot create WAV file: " + dir.file("no/such/dir.wav") + "\n");
        EXPECT_EQ(kelvomar_last_error(), "cannot write WAV file: " + dir.file("no/such/dir.wav"));
    }
    // Captures the lines of the refused calls below, whose text is not checked here.
    FdCapture err;
    EXPECT_EQ(kelvomar_wav_write(nullptr, audio->samples, 1, 22050), KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_wav_write(dir.file("b.wav").c_str(), nullptr, 1, 22050),
              KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_wav_write(dir.file("b.wav").c_str(), audio->samples, 1, 0),
              KELVOMAR_ERR_ARGUMENT);
    // Bad arguments are refused before the file is created, so no empty file is left behind.
    EXPECT_FALSE(file_exists(dir.file("b.wav")));
    kelvomar_audio_free(audio);
    // Freeing null is allowed for audio and voices alike, so a host can clean up without checking
    // first.
    kelvomar_audio_free(nullptr);
    kelvomar_voice_free(nullptr);
}

// The expected audio is made on one thread first. Then four threads repeat the same calls, two on
// each voice at once, so sharing a voice and running different voices side by side are both
// covered.
TEST_F(NativeVoice, VoicesOnSeveralThreadsGiveWhatOneThreadGives) {
    VoiceOwner a{load(fixture_model("echo"))};
    VoiceOwner b{load(fixture_model("echo_sid"))};
    ASSERT_NE(a.voice, nullptr);
    ASSERT_NE(b.voice, nullptr);
    const char* texts[] = {"The first thread speaks. It has two sentences.",
                           "Another text, with a clause; and more!", "Short.",
                           "Is this the fourth one? It is."};
    // Returns an empty vector on failure. The expected results are checked to be non-empty, so a
    // failure inside a thread counts as a mismatch.
    auto speak = [](kelvomar_voice* voice, const char* text) {
        kelvomar_audio* audio = nullptr;
        std::vector<int16_t> out;
        if (kelvomar_synthesize(voice, text, nullptr, &audio) == KELVOMAR_OK)
            out.assign(audio->samples, audio->samples + audio->sample_count);
        kelvomar_audio_free(audio);
        return out;
    };
    kelvomar_voice* voices[] = {a.voice, b.voice, a.voice, b.voice};
    std::vector<int16_t> expected[4];
    for (int t = 0; t < 4; ++t) {
        expected[t] = speak(voices[t], texts[t]);
        ASSERT_FALSE(expected[t].empty());
    }
    // Each thread writes its own element only, so no lock is needed, and the values are read after
    // the threads have been joined.
    int mismatches[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads are starting. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                if (speak(voices[t], texts[t]) != expected[t]) mismatches[t]++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The two interfaces use one espeak-ng in the process. Each is shut down in turn while the other
// is still in use, and the other must go on speaking; then both are gone and a new voice must
// load.
TEST_F(NativeVoice, SharesEspeakWithTheProcessWideVoice) {
    const std::string echo = fixture_model("echo");
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(echo.c_str(), nullptr, ESPEAK_DATA), 0) << err.text();
    }
    // Loaded while the process-wide voice is active, so both hold espeak-ng when tts_cleanup runs.
    VoiceOwner v{load(echo)};
    ASSERT_NE(v.voice, nullptr);
    tts_cleanup();  // must leave espeak-ng to the voice
    Stream s;
    EXPECT_EQ(stream(v.voice, "Still here.", &s), KELVOMAR_OK) << kelvomar_last_error();
    EXPECT_EQ(s.chunks.size(), 1u);

    TempDir dir;
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(echo.c_str(), nullptr, ESPEAK_DATA), 0) << err.text();
        kelvomar_voice_free(v.voice);  // and the voice leaves it to tts_to_file
        // Cleared so that the owner no longer holds the voice freed on the line above.
        v.voice = nullptr;
        EXPECT_EQ(tts_to_file("Hello.", dir.file("a.wav").c_str(), 1.0f, -1), 0) << err.text();
        tts_cleanup();
    }
    VoiceOwner again{load(echo)};  // espeak-ng initialised afresh
    ASSERT_NE(again.voice, nullptr);
    EXPECT_EQ(stream(again.voice, "Once more.", &s), KELVOMAR_OK) << kelvomar_last_error();
}

}  // namespace

namespace {

TEST_F(NativeVoice, TheProcessWideFunctionsLinesGoToTheLogCallback) {
    LogLines log;
    kelvomar_set_log_callback(keep_line, &log);
    TempDir dir;
    // Set up before the load, so the whole life of the process-wide voice is watched: load, failed
    // write and cleanup.
    FdCapture err;
    const std::string echo = fixture_model("echo");
    ASSERT_EQ(tts_load_model(echo.c_str(), nullptr, ESPEAK_DATA), 0);
    EXPECT_EQ(tts_to_file("Hello.", dir.file("no/dir.wav").c_str(), 1.0f, -1), -1);
    tts_cleanup();
    EXPECT_EQ(err.text(), "");
    ASSERT_GE(log.lines.size(), 5u);
    EXPECT_EQ(log.lines.front().first, KELVOMAR_LOG_INFO);
    // rfind with position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(log.lines.front().second.rfind("Loaded config: voice=en-us", 0), 0u);
    // Being the last line also means that tts_cleanup, called after the failed write, logged
    // nothing more.
    EXPECT_EQ(log.lines.back(),
              std::make_pair(int{KELVOMAR_LOG_ERROR},
                             "Cannot create WAV file: " + dir.file("no/dir.wav")));
}

}  // namespace

namespace {

// A caller's string in a line is escaped as the service's "[TTS]" line
// escapes a peer's (before: a name with a line end forged a line of its own),
// and the load line counts its speakers in words.
TEST_F(NativeVoice, LinesEscapeOutsideTextAndCountSpeakers) {
    TempDir dir;
    const std::string echo_sid = fixture_model("echo_sid");
    std::string json = read_file(echo_sid + ".json");
    json.insert(1, R"("num_speakers": 4,)");
    write_file(dir.file("four.json"), json);
    const struct {
        const char* config;  // null: the model's own
        const char* speakers;
    } loads[] = {{nullptr, "1 speaker"}, {"four.json", "4 speakers"}};
    for (const auto& c : loads) {
        LogLines log;
        kelvomar_set_log_callback(keep_line, &log);
        // Kept in a local of the loop, because load is given a pointer into it.
        const std::string config = c.config != nullptr ? dir.file(c.config) : "";
        VoiceOwner v{load(echo_sid, c.config != nullptr ? config.c_str() : nullptr)};
        ASSERT_NE(v.voice, nullptr);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back().second,
                  "Loaded voice " + echo_sid + ": espeak voice en-us, 22050 Hz, " + c.speakers);

        kelvomar_synth_params p;
        kelvomar_synth_params_default(&p);
        // A line end, a carriage return and an escape character, each able to alter how a log is
        // displayed. They must come out as \n, \r and \x1b in plain characters, while the quotes
        // stay as they are.
        p.speaker_name = "x\n[TTS] text=\"forged\"\rServer stopped.\x1b[2J";
        Stream s;
        EXPECT_EQ(stream(v.voice, "Hi.", &s, &p), KELVOMAR_ERR_SPEAKER);
        const std::string detail =
            "unknown speaker: x\\n[TTS] text=\"forged\"\\rServer stopped.\\x1b[2J";
        EXPECT_EQ(kelvomar_last_error(), detail);
        EXPECT_EQ(log.lines.back(), std::make_pair(int{KELVOMAR_LOG_ERROR}, detail));
        kelvomar_set_log_callback(nullptr, nullptr);
    }
}

// The configured espeak-ng voice is resolved as espeak-ng's own "-v" does: a
// voice name, else a language. One that matches nothing fails the load,
// naming it; so does a data directory that is not there.
TEST_F(NativeVoice, EspeakVoiceResolvesAsItsCommandLineDoesOrTheLoadFails) {
    TempDir dir;
    const std::string echo = fixture_model("echo");
    const std::string json = read_file(echo + ".json");
    const std::string configured = "\"voice\": \"en-us\"";
    // replace() below throws when the text is not found, so a change to the fixture's
    // configuration is reported here first.
    ASSERT_NE(json.find(configured), std::string::npos);
    // Writes a copy of echo's configuration with another voice name and returns its path. The name
    // goes into the JSON as given, so escapes in it are decoded when the file is read.
    auto config_with = [&](const std::string& name, const std::string& voice) {
        std::string text = json;
        text.replace(text.find(configured), configured.size(), "\"voice\": \"" + voice + "\"");
        write_file(dir.file(name), text);
        return dir.file(name);
    };
    // One map serves all the variants, since they differ from echo's configuration in the voice
    // name alone.
    const VoiceConfig config = config_of(echo);
    // "water": wˈɔːtə in British English, wˈɔːɾɚ in American.
    const struct {
        const char* voice;
        const char* water;
    } found[] = {{"en-us", "w\u02c8\u0254\u02d0\u027e\u025a."},
                 {"en-gb", "w\u02c8\u0254\u02d0t\u0259."},
                 {"en-GB", "w\u02c8\u0254\u02d0t\u0259."},
                 {"English (Great Britain)", "w\u02c8\u0254\u02d0t\u0259."},
                 {"fr-fr", nullptr},
                 {"de-de", nullptr},
                 {"sv-se", nullptr}};
    for (const auto& c : found) {
        SCOPED_TRACE(c.voice);
        VoiceOwner v{load(echo, config_with("found.json", c.voice).c_str())};
        ASSERT_NE(v.voice, nullptr);
        // The name is given back as configured: "en-GB" stays "en-GB" even though it speaks like
        // "en-gb".
        EXPECT_STREQ(kelvomar_voice_espeak_voice(v.voice), c.voice);
        Stream s;
        ASSERT_EQ(stream(v.voice, "Water.", &s), KELVOMAR_OK) << kelvomar_last_error();
        ASSERT_EQ(s.chunks.size(), 1u);
        // Without an expected text, the case checks only that the voice loads and makes one chunk.
        if (c.water != nullptr) {
            EXPECT_EQ(phonemes_of(echo_runs(s.chunks[0].samples, false).at(0).ids, config),
                      c.water);
        }
    }

    // The second case holds a line end and an escape character once its JSON is decoded, and the
    // message must show them escaped. The third has a usable configuration and fails on the data
    // directory alone.
    const struct {
        std::string config;
        const char* data;
        std::string detail;
    } refused[] = {
        {config_with("none.json", "xx-nowhere"), ESPEAK_DATA,
         "espeak-ng has no voice or language \"xx-nowhere\""},
        {config_with("forged.json", "a\\nb\\u001b[2J"), ESPEAK_DATA,
         "espeak-ng has no voice or language \"a\\nb\\x1b[2J\""},
        {echo + ".json", "/nonexistent/espeak-ng-data",
         "espeak-ng data directory not found: /nonexistent/espeak-ng-data"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.detail);
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = c.data;
        p.config_path = c.config.c_str();
        kelvomar_voice* voice = nullptr;
        FdCapture err;
        EXPECT_EQ(kelvomar_voice_load(echo.c_str(), &p, &voice), KELVOMAR_ERR_ESPEAK);
        EXPECT_EQ(voice, nullptr);
        EXPECT_EQ(std::string(kelvomar_last_error()), c.detail);
        // The whole of standard error is compared, so the failure is reported in one line.
        EXPECT_EQ(err.text(), c.detail + "\n");
    }

    // The seven functions keep selecting the voice by its name alone: such a
    // voice loads there and fails each call with their line, as it always has.
    const std::string wav = dir.file("gb.wav");
    // "en-gb" loads and speaks through the interface above but fails here, because it is a
    // language and not a voice name.
    for (const char* name : {"en-gb", "xx-nowhere"}) {
        SCOPED_TRACE(name);
        FdCapture err;
        ASSERT_EQ(
            tts_load_model(echo.c_str(), config_with("legacy.json", name).c_str(), ESPEAK_DATA), 0);
        // The load before has succeeded even for a name that matches nothing; the failure comes
        // with the call that speaks.
        EXPECT_EQ(tts_to_file("Water.", wav.c_str(), 1.0f, -1), -1);
        tts_cleanup();
        const std::vector<std::string> lines = split_lines(err.text());
        // Needed before the second line from the end is read. The specific reason comes first and
        // the general "Phonemization failed" after it.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "Phonemization failed");
        EXPECT_EQ(lines[lines.size() - 2], std::string("Failed to set espeak voice: ") + name);
    }
}

// A struct_size is that of a released version or this library's own; one in
// between would cut a field, and the library would follow a pointer made of
// part of the caller's bytes.
TEST_F(NativeVoice, StructSizesAreThoseOfReleasesOnly) {
    const std::string echo = fixture_model("echo");
    const std::string config = echo + ".json";
    // The sizes lie below a full struct, two bytes into a pointer field, one byte short of the
    // whole, and eight bytes beyond what this library knows.
    for (size_t size : {size_t{0}, size_t{4}, size_t{9}, size_t{12},
                        offsetof(kelvomar_voice_params, espeak_data_path) + 2,
                        sizeof(kelvomar_voice_params) - 1, sizeof(kelvomar_voice_params) + 8}) {
        SCOPED_TRACE(size);
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.config_path = config.c_str();
        p.espeak_data_path = ESPEAK_DATA;
        // Set last, after valid fields, so the size is the one thing wrong with the struct.
        p.struct_size = size;
        kelvomar_voice* voice = nullptr;
        FdCapture err;
        EXPECT_EQ(kelvomar_voice_load(echo.c_str(), &p, &voice), KELVOMAR_ERR_ARGUMENT);
        EXPECT_EQ(voice, nullptr);
        EXPECT_EQ(
            std::string(kelvomar_last_error()),
            "voice load: struct_size " + std::to_string(size) + " is not one of this library's");
    }
    VoiceOwner v{load(echo)};
    ASSERT_NE(v.voice, nullptr);
    // Ending exactly where a field begins is not enough: the offset of volume cuts no field in
    // half and is still refused, as no release had that size.
    for (size_t size :
         {size_t{20}, offsetof(kelvomar_synth_params, speaker_name) + 1,
          offsetof(kelvomar_synth_params, volume), sizeof(kelvomar_synth_params) + 1}) {
        SCOPED_TRACE(size);
        kelvomar_synth_params p;
        kelvomar_synth_params_default(&p);
        // Were this name read, the status would be ERR_SPEAKER. ERR_ARGUMENT shows that the size
        // is checked before the pointer is followed.
        p.speaker_name = "no such speaker name";
        p.struct_size = size;
        Stream s;
        FdCapture err;
        EXPECT_EQ(stream(v.voice, "Hi.", &s, &p), KELVOMAR_ERR_ARGUMENT);
        EXPECT_TRUE(s.chunks.empty());
    }
    // The released layouts, which this library's own is or extends: what lies
    // beyond the host's size keeps its default.
    kelvomar_voice_params vp;
    kelvomar_voice_params_default(&vp);
    vp.espeak_data_path = ESPEAK_DATA;
    // The fields are filled through the current struct, but the size tells the library to read no
    // further than the released layout.
    vp.struct_size = sizeof(VoiceParams_1_0_0);
    kelvomar_voice* voice = nullptr;
    ASSERT_EQ(kelvomar_voice_load(echo.c_str(), &vp, &voice), KELVOMAR_OK) << kelvomar_last_error();
    kelvomar_voice_free(voice);
    kelvomar_synth_params p;
    kelvomar_synth_params_default(&p);
    p.rate = 2.0f;
    // rate lies inside the released layout and must still take effect.
    p.struct_size = sizeof(SynthParams_1_0_0);
    Stream s;
    ASSERT_EQ(stream(v.voice, "Hi.", &s, &p), KELVOMAR_OK) << kelvomar_last_error();
    const std::vector<EchoRun> runs = echo_runs(s.chunks.at(0).samples, false);
    ASSERT_EQ(runs.size(), 1u);
    // The length scale is 1.2 / 2 = 0.6, so 600; the two noise values keep the voice's own 667 and
    // 800.
    EXPECT_EQ(runs[0].scales_k, (std::vector<int>{667, 600, 800}));
}

}  // namespace
