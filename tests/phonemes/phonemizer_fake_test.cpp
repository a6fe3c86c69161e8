// The espeak-ng binding against the stand-in library (fake_espeak.c), loaded
// from beside the data path. Each test case runs in a process of its own
// (gtest_discover_tests), so each starts from an unloaded phonemizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "fake_espeak_log.h"
#include "phonemes/phonemizer.h"
#include "phonemizer_hold.h"
#include "test_support.h"

namespace {

const std::string OK_LIBRARY = fake_espeak_dir("ok") + "/libespeak-ng.so.1";

// Loading and initialising the "ok" fake from path, then terminating.
Lines ok_cycle(const std::string& path) {
    return {"load ok", fake_initialize_line(path), "terminate", "unload ok"};
}

}  // namespace

TEST(PhonemizerFake, LoadsTheLibraryBesideTheDataPath) {
    TempDir dir;
    // On this platform a backslash is an ordinary file name character, so a
    // file named "lib\libespeak-ng.so.1" can stand where the last backslash
    // leads.
    ASSERT_EQ(symlink(OK_LIBRARY.c_str(), dir.file("lib\\libespeak-ng.so.1").c_str()), 0);
    const std::string paths[] = {
        fake_espeak_data("ok"),
        fake_espeak_dir("ok") + "/",       // a trailing separator: inside that directory
        fake_espeak_dir("ok") + "//data",  // the last of two slashes
        dir.path() + "/lib\\en/data",      // the last backslash, though a slash follows
    };
    FakeEspeakLog log;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        FdCapture err;
        ASSERT_EQ(espeak_hold(path.c_str()), 0);
        phonemizer_release();
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(log.take(), ok_cycle(path));
    }
}

TEST(PhonemizerFake, InitWhileInitialisedLoadsNothing) {
    FakeEspeakLog log;
    ASSERT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    FdCapture err;
    EXPECT_EQ(espeak_hold(fake_espeak_data("initfail").c_str()), 0);
    EXPECT_EQ(espeak_hold(nullptr), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(log.lines(), (Lines{"load ok", fake_initialize_line(fake_espeak_data("ok"))}));
}

TEST(PhonemizerFake, MissingFunctionUnloadsTheLibrary) {
    FakeEspeakLog log;
    FdCapture err;
    EXPECT_EQ(espeak_hold(fake_espeak_data("noterminate").c_str()), -1);
    EXPECT_EQ(err.text(), "Failed to resolve espeak-ng functions\n");
    // Never initialised, and unloaded again at once.
    EXPECT_EQ(log.take(), (Lines{"load noterminate", "unload noterminate"}));

    int32_t out[4];
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);
    EXPECT_EQ(err.text(),
              "Failed to resolve espeak-ng functions\n"
              "espeak-ng not initialized\n");
    EXPECT_EQ(log.take(), Lines{});
}

TEST(PhonemizerFake, FailedInitialisationReleasesTheLibraryAtOnce) {
    // Nothing is held after a failed hold: each attempt loads anew and unloads
    // again, so no reference piles up and a later hold starts afresh.
    FakeEspeakLog log;
    const std::string failing = fake_espeak_data("initfail");
    const std::string ok = fake_espeak_data("ok");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        FdCapture err;
        EXPECT_EQ(espeak_hold(failing.c_str()), -1);
        EXPECT_EQ(err.text(), "Failed to initialize espeak-ng (code -3)\n");
        EXPECT_EQ(log.take(),
                  (Lines{"load initfail", fake_initialize_line(failing), "unload initfail"}));
    }
    {
        // Not initialised: phonemize refuses; a release without a hold does
        // nothing.
        FdCapture err;
        int32_t out[4];
        EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);
        phonemizer_release();
        EXPECT_EQ(err.text(), "espeak-ng not initialized\n");
        EXPECT_EQ(log.take(), Lines{});
    }
    {
        FdCapture err;
        EXPECT_EQ(espeak_hold(ok.c_str()), 0);
        int32_t out[4];
        EXPECT_EQ(phonemize("en-us", "abc", out, 4), 3);
        phonemizer_release();
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(log.take(), (Lines{"load ok", fake_initialize_line(ok), "voice en-us",
                                     "text_to_phonemes 0 2 3", "terminate", "unload ok"}));
    }
}

TEST(PhonemizerFake, HoldsAreCountedAndTheLastReleaseTerminates) {
    FakeEspeakLog log;
    const std::string ok = fake_espeak_data("ok");
    ASSERT_EQ(espeak_hold(ok.c_str()), 0);
    ASSERT_EQ(espeak_hold(nullptr), 0);
    std::string detail;
    // A hold that insists on its own data path is refused while another runs.
    EXPECT_EQ(phonemizer_acquire(fake_espeak_data("initfail").c_str(), PhonemizerJoin::SameDataPath,
                                 &detail),
              -1);
    EXPECT_EQ(detail, "espeak-ng already runs with another data directory");
    ASSERT_EQ(phonemizer_acquire(ok.c_str(), PhonemizerJoin::SameDataPath, &detail), 0);
    EXPECT_EQ(log.take(), (Lines{"load ok", fake_initialize_line(ok)}));
    phonemizer_release();
    phonemizer_release();
    EXPECT_EQ(log.take(), Lines{});
    phonemizer_release();
    EXPECT_EQ(log.take(), (Lines{"terminate", "unload ok"}));
    phonemizer_release();  // one more than held: nothing
    EXPECT_EQ(log.take(), Lines{});
}

TEST(PhonemizerFake, ZeroFromInitializeIsAFailure) {
    // A real initialisation returns the sample rate; espeak-ng 1.51 returns 0
    // when it could not read its data.
    setenv("KELVOMAR_FAKE_ESPEAK_INIT_RESULT", "0", 1);
    FakeEspeakLog log;
    FdCapture err;
    EXPECT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), -1);
    EXPECT_EQ(err.text(), "Failed to initialize espeak-ng (code 0)\n");
    int32_t out[4];
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);

    setenv("KELVOMAR_FAKE_ESPEAK_INIT_RESULT", "1", 1);
    EXPECT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), 3);
    unsetenv("KELVOMAR_FAKE_ESPEAK_INIT_RESULT");
}

TEST(PhonemizerFake, TerminateUnloadsAndTheNextInitLoadsAnew) {
    FakeEspeakLog log;
    const std::string ok = fake_espeak_data("ok");
    FdCapture err;
    int32_t out[4];
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);
    phonemizer_release();  // before any init: nothing to do
    ASSERT_EQ(espeak_hold(ok.c_str()), 0);
    phonemizer_release();
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);
    phonemizer_release();  // twice: nothing more
    ASSERT_EQ(espeak_hold(ok.c_str()), 0);
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), 3);
    EXPECT_EQ(err.text(),
              "espeak-ng not initialized\n"
              "espeak-ng not initialized\n");
    EXPECT_EQ(log.lines(),
              (Lines{"load ok", fake_initialize_line(ok), "terminate", "unload ok", "load ok",
                     fake_initialize_line(ok), "voice en-us", "text_to_phonemes 0 2 3"}));
}

namespace {

struct PhonemizeCase {
    const char* name;
    const char* text;  // null: a null text
    int max;
    std::u32string expected;
    std::vector<int> clause_lengths;  // of the stretches the fake was handed, in order
};

}  // namespace

TEST(PhonemizerFake, PhonemizeCollectsEveryClause) {
    FakeEspeakLog log;
    ASSERT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    log.take();

    const std::string long_run = std::string(8191, 'a') + "|b";
    const std::string cut_character = std::string(8190, 'a') + "\xC9\x90";  // 'ɐ' cut in half
    const std::u32string run_8191(8191, U'a');
    const std::u32string run_8190(8190, U'a');
    const PhonemizeCase cases[] = {
        {"two clauses, marker removed", "ab(en)cd|x", 64, U"abcdx", {8, 1}},
        {"IPA", "həlˈoʊ|wˈɜːld", 64, U"həlˈoʊwˈɜːld", {9, 9}},
        {"empty text: espeak-ng not asked", "", 64, U"", {}},
        {"null text refused like an empty one", nullptr, 64, U"", {}},
        {"null result skipped, the rest read", "a|<null>|b", 64, U"ab", {1, 6, 1}},
        {"empty result skipped", "a||b", 64, U"ab", {1, 0, 1}},
        // espeak-ng left the cursor on the NUL: a lone space gets what it held.
        {"cursor left on the NUL: one call more", "ab|", 64, U"ab ", {2, 1}},
        {"unclosed '(' ends with its clause", "ab(en|x)y", 64, U"abx)y", {5, 3}},
        {"invisible characters dropped", "a\u200Db|\uFEFFc", 64, U"abc", {5, 4}},
        {"max bound: every clause still sent", "abc|def|gh", 2, U"ab", {3, 3, 2}},
        {"max 0", "abc|def|gh", 0, U"", {3, 3, 2}},
        {"negative max", "abc|def|gh", -1, U"", {3, 3, 2}},
        {"text cut at 8191 bytes", long_run.c_str(), 9000, run_8191, {8191}},
        {"cut inside a character", cut_character.c_str(), 9000, run_8190, {8191}},
    };
    for (const PhonemizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> out(9100, -1);
        FdCapture err;
        int count = phonemize("en-us", c.text, out.data(), c.max);
        EXPECT_EQ(err.text(), "");
        ASSERT_EQ(count, static_cast<int>(c.expected.size()));
        EXPECT_TRUE(std::u32string(out.begin(), out.begin() + count) == c.expected);
        for (size_t i = static_cast<size_t>(count); i < out.size(); i++) ASSERT_EQ(out[i], -1);
        // The voice is selected by the first call only (it stays selected),
        // then each clause is sent in text mode 0 (espeakCHARS_AUTO), phoneme
        // mode 2 (espeakPHONEMES_IPA).
        Lines expected_log;
        if (&c == &cases[0]) expected_log.push_back("voice en-us");
        for (int length : c.clause_lengths)
            expected_log.push_back("text_to_phonemes 0 2 " + std::to_string(length));
        EXPECT_EQ(log.take(), expected_log);
    }
}

TEST(PhonemizerFake, VoiceIsSelectedOnlyWhenItChanges) {
    FakeEspeakLog log;
    ASSERT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    log.take();
    int32_t out[8];
    const char* calls[] = {"en-us", "en-us", "de", "en-us", "nope", "en-us"};
    for (const char* voice : calls) phonemize(voice, "", out, 8);
    // A failed selection is not remembered: the next call selects again.
    EXPECT_EQ(log.take(),
              (Lines{"voice en-us", "voice de", "voice en-us", "voice nope", "voice en-us"}));
    // A new initialisation forgets the selection.
    phonemizer_release();
    ASSERT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    log.take();
    phonemize("en-us", "", out, 8);
    EXPECT_EQ(log.take(), Lines{"voice en-us"});
}

TEST(PhonemizerFake, UnknownVoiceFails) {
    FakeEspeakLog log;
    ASSERT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), 0);
    log.take();
    FdCapture err;
    int32_t out[4];
    EXPECT_EQ(phonemize("nope", "abc", out, 4), -1);
    EXPECT_EQ(err.text(), "Failed to set espeak voice: nope\n");
    EXPECT_EQ(log.take(), Lines{"voice nope"});
    // Nothing changed: the next call with a good voice works.
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), 3);
    EXPECT_EQ(err.text(), "Failed to set espeak voice: nope\n");
}
