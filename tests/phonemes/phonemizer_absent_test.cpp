// No espeak-ng to be found. This program carries its own build of the binding
// and the platform loader under a library name that no file has, since with
// espeak-ng installed the loader's search for the real name always succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "fake_espeak_log.h"
#include "phonemes/phonemizer.h"
#include "phonemizer_hold.h"
#include "test_support.h"

TEST(PhonemizerAbsent, BothLoadsFailWithOneLineEachTime) {
    ASSERT_STREQ(PHONEMIZER_LIBRARY_NAME, "libespeak-ng-kelvomar-absent.so.1");
    FakeEspeakLog log;
    FdCapture err;
    // The "ok" fake's directory holds only libespeak-ng.so.1, not this name.
    const std::string beside_fake = fake_espeak_data("ok");
    EXPECT_EQ(espeak_hold(beside_fake.c_str()), -1);
    EXPECT_EQ(espeak_hold(nullptr), -1);
    EXPECT_EQ(espeak_hold("data"), -1);
    // The text names the Windows file on every platform.
    EXPECT_EQ(err.text(),
              "Failed to load espeak-ng.dll\n"
              "Failed to load espeak-ng.dll\n"
              "Failed to load espeak-ng.dll\n");

    int32_t out[4];
    EXPECT_EQ(phonemize("en-us", "abc", out, 4), -1);
    phonemizer_release();
    EXPECT_EQ(err.text(),
              "Failed to load espeak-ng.dll\n"
              "Failed to load espeak-ng.dll\n"
              "Failed to load espeak-ng.dll\n"
              "espeak-ng not initialized\n");
    EXPECT_EQ(log.lines(), Lines{});
}

TEST(PhonemizerAbsent, FailedFallbackAfterAFailedInitialisationReleasesTheLibrary) {
    // A library held after a failed initialisation is released when the next
    // init loads again, even when that load and the fallback both fail.
    TempDir dir;
    const std::string held = dir.file("libespeak-ng-kelvomar-absent.so.1");
    ASSERT_EQ(symlink((fake_espeak_dir("initfail") + "/libespeak-ng.so.1").c_str(), held.c_str()),
              0);
    FakeEspeakLog log;
    FdCapture err;
    EXPECT_EQ(espeak_hold(dir.file("data").c_str()), -1);
    EXPECT_EQ(espeak_hold(fake_espeak_data("ok").c_str()), -1);
    EXPECT_EQ(err.text(),
              "Failed to initialize espeak-ng (code -3)\n"
              "Failed to load espeak-ng.dll\n");
    EXPECT_EQ(log.lines(),
              (Lines{"load initfail", fake_initialize_line(dir.file("data")), "unload initfail"}));
}
