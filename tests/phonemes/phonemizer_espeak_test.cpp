// The binding against the real espeak-ng (Debian's 1.51), loaded from beside
// its data directory. Reference phonemes come from the espeak-ng command run
// as a separate process: this process must hold no other handle to the
// library, or unloading it in phonemizer_terminate would not reset it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "phonemes/phonemizer.h"
#include "phonemizer_hold.h"
#include "test_support.h"

namespace {

// The espeak-ng program probes the sound server as the library does, so it
// gets the same unreachable one.
std::string run_command(const std::string& command) {
    std::string output;
    const bool blocked = phonemizer_sound_probe_block();
    FILE* pipe = popen(command.c_str(), "r");
    phonemizer_sound_probe_unblock(blocked);
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// The data directory the espeak-ng command reports ("... Data at: DIR").
std::string espeak_data_path() {
    std::string version = run_command("espeak-ng --version");
    size_t at = version.find("Data at: ");
    if (at == std::string::npos) return "";
    std::string path = version.substr(at + 9);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    return path;
}

// What `espeak-ng --ipa -q -v VOICE TEXT` prints: the phonemes of each clause
// on a line of its own. Against espeak_TextToPhonemes's clause strings it
// adds exactly one '\n' after each clause and nothing else (checked on 1.51
// for English, German and French sentences), so the newlines are removed.
// The text must hold no single quote.
std::string cli_phonemes(const std::string& voice, const std::string& text, int* lines) {
    std::string printed = run_command("espeak-ng --ipa -q -v " + voice + " '" + text + "'");
    std::string joined;
    *lines = 0;
    for (char c : printed) {
        if (c == '\n')
            (*lines)++;
        else
            joined += c;
    }
    return joined;
}

std::string to_utf8(const std::vector<int32_t>& codepoints) {
    std::string s;
    for (int32_t c : codepoints) {
        auto u = static_cast<uint32_t>(c);
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (u >> 18));
            s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return s;
}

// The text with every "(...)" span taken out, as printed markers look.
std::string without_markers(const std::string& printed) {
    std::string kept;
    bool inside = false;
    for (char c : printed) {
        if (inside)
            inside = c != ')';
        else if (c == '(')
            inside = true;
        else
            kept += c;
    }
    return kept;
}

// phonemize's codepoints, as UTF-8.
std::string phonemize_utf8(const char* voice, const std::string& text) {
    std::vector<int32_t> out(MAX_PHONEMES);
    int count = phonemize(voice, text.c_str(), out.data(), MAX_PHONEMES);
    EXPECT_GT(count, 0) << text;
    out.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return to_utf8(out);
}

const char* const SENTENCE =
    "The quick brown fox jumps over the lazy dog. Hello, world! How are you today?";

class PhonemizerEspeak : public ::testing::Test {
protected:
    void SetUp() override {
        data_path_ = espeak_data_path();
        ASSERT_FALSE(data_path_.empty()) << "espeak-ng --version names no data directory";
    }
    void TearDown() override { phonemizer_release(); }
    std::string data_path_;
};

}  // namespace

TEST_F(PhonemizerEspeak, EnglishSentenceMatchesTheCommandLine) {
    ASSERT_EQ(espeak_hold(data_path_.c_str()), 0);
    int lines = 0;
    std::string expected = cli_phonemes("en-us", SENTENCE, &lines);
    EXPECT_EQ(lines, 4);  // "... dog." / "Hello," / "world!" / "How are you today?"
    EXPECT_NE(expected.find("ðə kwˈɪk bɹˈaʊn"), std::string::npos) << expected;
    EXPECT_EQ(phonemize_utf8("en-us", SENTENCE), expected);
}

TEST_F(PhonemizerEspeak, LanguageMarkersAreRemoved) {
    // The German voice switches to English for "the" and marks it "(en)...(de)".
    ASSERT_EQ(espeak_hold(data_path_.c_str()), 0);
    const char* text = "The quick brown fox jumps over the lazy dog.";
    int lines = 0;
    std::string printed = cli_phonemes("de", text, &lines);
    ASSERT_NE(printed.find("(en)"), std::string::npos) << printed;
    std::string expected = without_markers(printed);
    EXPECT_EQ(phonemize_utf8("de", text), expected);
}

TEST_F(PhonemizerEspeak, UnknownVoiceFails) {
    ASSERT_EQ(espeak_hold(data_path_.c_str()), 0);
    FdCapture err;
    int32_t out[16];
    EXPECT_EQ(phonemize("no-such-voice", "hello", out, 16), -1);
    EXPECT_EQ(err.text(), "Failed to set espeak voice: no-such-voice\n");
}

TEST_F(PhonemizerEspeak, LoadCleanupLoadCycle) {
    // Works only because terminate unloads: espeak-ng 1.51 hangs when
    // initialised again in the same loaded copy after espeak_Terminate.
    std::string first;
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(espeak_hold(data_path_.c_str()), 0);
        std::string phonemes = phonemize_utf8("en-us", "Hello world");
        if (cycle == 0) first = phonemes;
        EXPECT_EQ(phonemes, first);
        phonemizer_release();
    }
    EXPECT_EQ(first, "həlˈoʊ wˈɜːld");  // espeak-ng --ipa -q -v en-us "Hello world"
}

TEST_F(PhonemizerEspeak, EmptyDataDirectoryFailsAndTheProcessGoesOn) {
    // Without espeakINITIALIZE_DONT_EXIT espeak-ng would exit() here. With it,
    // it prints its own line about the missing "phontab" and returns 0.
    TempDir dir;
    {
        FdCapture err;
        EXPECT_EQ(espeak_hold(dir.path().c_str()), -1);
        std::string text = err.text();
        const std::string ours = "Failed to initialize espeak-ng (code 0)\n";
        ASSERT_GE(text.size(), ours.size()) << text;
        EXPECT_EQ(text.substr(text.size() - ours.size()), ours) << text;
        EXPECT_NE(text.find(dir.path() + "/phontab"), std::string::npos) << text;

        int32_t out[16];
        EXPECT_EQ(phonemize("en-us", "hello", out, 16), -1);
        EXPECT_EQ(text + "espeak-ng not initialized\n", err.text());
    }
    // The held library is released and loaded anew, and then works.
    ASSERT_EQ(espeak_hold(data_path_.c_str()), 0);
    EXPECT_EQ(phonemize_utf8("en-us", "Hello world"), "həlˈoʊ wˈɜːld");
}

TEST_F(PhonemizerEspeak, NullDataPathUsesTheBareNameAndDefaultData) {
    ASSERT_EQ(espeak_hold(nullptr), 0);
    EXPECT_EQ(phonemize_utf8("en-us", "Hello world"), "həlˈoʊ wˈɜːld");
}
