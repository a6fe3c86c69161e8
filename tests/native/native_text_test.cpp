// The pure steps of sentence-by-sentence synthesis: sentence boundaries,
// clause terminators behind espeak-ng's text pointer, runs of a sentence too
// long for the model, the held gain, and the voice facts reader.
// Portable: built and run on Windows too (tests/windows).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/stream_gain.h"
#include "config/voice_config.h"
#include "config/voice_facts.h"
#include "phonemes/sentence_phonemes.h"
#include "phonemes/sentences.h"

namespace {

std::vector<std::string> sentences_of(const std::string& text) {
    std::vector<std::string> out;
    for (const TextSpan& s : sentence_split(text.data(), text.size()))
        out.push_back(text.substr(s.offset, s.length));
    return out;
}

TEST(SentenceSplit, BoundariesAndWhatStaysInside) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        V sentences;
    } cases[] = {
        {"Hello world. How are you?", {"Hello world.", "How are you?"}},
        {"  Wait...  Really?! Yes.  ", {"Wait...", "Really?!", "Yes."}},
        {"Wait... and see. Ok", {"Wait... and see.", "Ok"}},
        {"He said \"stop.\" Then left.", {"He said \"stop.\"", "Then left."}},
        {"Pi is 3.14 today. Ok", {"Pi is 3.14 today.", "Ok"}},
        {"Use e.g. this one. Fine.", {"Use e.g. this one.", "Fine."}},
        {"Heading\n\nBody text", {"Heading", "Body text"}},
        {"Dr. Smith met Mrs. Jones. Ok", {"Dr. Smith met Mrs. Jones.", "Ok"}},
        {"I saw Dr. Then I left.", {"I saw Dr. Then I left."}},
        {"The DR. Next", {"The DR. Next"}},
        {"A hundred. Next", {"A hundred.", "Next"}},
        {"one\nline. Two", {"one\nline.", "Two"}},
        {"Done. ... !", {"Done."}},
        {"", {}},
        {"   \n ", {}},
        {"\xc3\x96l. \xe2\x80\x9cQuote.\xe2\x80\x9d Next",
         {"\xc3\x96l.", "\xe2\x80\x9cQuote.\xe2\x80\x9d", "Next"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sentences_of(c.text), c.sentences) << c.text;
}

TEST(ClauseTerminator, FoundBehindTheCharacterEspeakReadAhead) {
    // Spans as espeak-ng 1.51's espeak_TextToPhonemes consumed them (seen by
    // stepping its text pointer over these texts).
    const struct {
        const char* span;
        bool more;
        char terminator;
    } cases[] = {
        {"Hello world. H", true, '.'},
        {"ow are you? F", true, '?'},
        {"ine, t", true, ','},
        {"hanks; o", true, ';'},
        {"k: y", true, ':'},
        {"es! D", true, '!'},
        {"hat?! x", true, '?'},
        {"ait... w", true, '.'},
        {"He said \"yes.\"", true, '.'},
        {" Then (maybe.)", true, '.'},
        {"Line one\n\nP", true, 0},
        {"es.", false, '.'},
        {"y ", false, 0},
        {"Hi, \xc3\x96", true, ','},
        {"d;", false, ';'},
        {";d", false, 0},

        {"Mr. S", true, 0},
        {"Mister. S", true, '.'},
    };
    for (const auto& c : cases) {
        const std::string s = c.span;
        EXPECT_EQ(clause_terminator(s.data(), 0, s.size(), c.more), c.terminator) << s;
    }
    // "Mr. Smith": espeak-ng's clause is "r. S", its "M" read with the clause
    // before; the abbreviation is found in the text all the same.
    EXPECT_EQ(clause_terminator("Mr. Smith", 1, 5, true), 0);
}

// A map with '^' 1, '_' 0, '$' 2, ' ' 3, '.' 4, ',' 5 and 'a'..'z' from 10.
VoiceConfig small_map() {
    VoiceConfig config;
    voice_config_parse("{}", &config);
    auto add = [&config](int32_t cp, int64_t id) {
        PhonemeIdEntry& e = config.phoneme_id_map[config.phoneme_id_map_count++];
        e.codepoint = cp;
        e.ids[0] = id;
        e.id_count = 1;
    };
    add('^', 1);
    add('_', 0);
    add('$', 2);
    add(' ', 3);
    add('.', 4);
    add(',', 5);
    for (int c = 'a'; c <= 'z'; ++c) add(c, 10 + (c - 'a'));
    return config;
}

SentencePhonemes phonemes_of(const std::string& s) {
    SentencePhonemes p;
    for (char c : s) {
        p.codepoints.push_back(static_cast<unsigned char>(c));
        if (c == ',' || c == '.') p.clause_ends.push_back(p.codepoints.size());
    }
    return p;
}

// A run back as text, without the framing and the pads.
std::string text_of(const std::vector<int64_t>& ids) {
    std::string out;
    for (size_t i = 2; i + 1 < ids.size(); i += 2) {
        const int64_t id = ids[i];
        out += id == 3 ? ' ' : id == 4 ? '.' : id == 5 ? ',' : static_cast<char>('a' + (id - 10));
    }
    return out;
}

TEST(SentenceRuns, SplitAtClauseThenWordThenPhonemeNeverDropping) {
    const VoiceConfig config = small_map();
    const struct {
        const char* sentence;
        int max_ids;
        std::vector<std::string> runs;
    } cases[] = {
        // 3 framing IDs plus two per symbol: "ab cd." needs 15.
        {"ab cd.", 15, {"ab cd."}},
        {"ab, cd.", 15, {"ab,", "cd."}},
        {"ab, cdef gh.", 19, {"ab,", "cdef gh."}},
        {"abcd efgh ij.", 19, {"abcd", "efgh ij."}},
        {"abcdefghij.", 11, {"abcd", "efgh", "ij."}},
        {"", 15, {}},
    };
    for (const auto& c : cases) {
        const auto runs = sentence_id_runs(phonemes_of(c.sentence), config, c.max_ids);
        std::vector<std::string> texts;
        for (const auto& r : runs) {
            EXPECT_LE(r.size(), static_cast<size_t>(c.max_ids)) << c.sentence;
            ASSERT_GE(r.size(), 3u);
            EXPECT_EQ(r.front(), 1);
            EXPECT_EQ(r.back(), 2);
            texts.push_back(text_of(r));
        }
        EXPECT_EQ(texts, c.runs) << c.sentence << " in runs of " << c.max_ids;
    }
}

TEST(StreamGain, FirstSentenceSetsItLaterOnesOnlyLowerIt) {
    StreamGain gain;
    EXPECT_FLOAT_EQ(stream_gain_next(&gain, 0.5f), 65534.0f);   // first: its peak to full scale
    EXPECT_FLOAT_EQ(stream_gain_next(&gain, 0.25f), 65534.0f);  // quieter: kept, not raised
    EXPECT_FLOAT_EQ(stream_gain_next(&gain, 1.0f), 32767.0f);   // would clip: lowered
    EXPECT_FLOAT_EQ(stream_gain_next(&gain, 0.5f), 32767.0f);   // and stays lowered
    EXPECT_EQ(stream_gain_next(&gain, std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_FLOAT_EQ(stream_gain_next(&gain, 0.5f), 32767.0f);  // an infinite one changes nothing
}

TEST(VoiceFacts, SpeakersAndLanguage) {
    const struct {
        const char* json;
        int num_speakers;
        std::vector<std::string> speakers;
        const char* language;
    } cases[] = {
        {R"({"num_speakers": 3, "speaker_id_map": {"ann": 0, "bo": 2}, "language": {"code": "en_GB"}})",
         3,
         {"ann", "", "bo"},
         "en_GB"},
        {R"({"audio": {"sample_rate": 16000}, "speaker_id_map": {"x": 1}})", 0, {"", "x"}, ""},
        {R"({"speaker_id_map": {"neg": -1, "big": 99999}, "num_speakers": -4})", 0, {}, ""},
        {R"({"language": "en", "num_speakers": 2})", 2, {}, ""},
        {"[]", 0, {}, ""},
    };
    for (const auto& c : cases) {
        const VoiceFacts f = voice_facts_parse(c.json);
        EXPECT_EQ(f.num_speakers, c.num_speakers) << c.json;
        EXPECT_EQ(f.speakers, c.speakers) << c.json;
        EXPECT_EQ(f.language, c.language) << c.json;
    }
}

}  // namespace
