// The fallback to the bare library name. These processes run with
// LD_LIBRARY_PATH at the "ok" fake's directory, so the loader's own search
// finds that fake (and the log shows it) rather than the real espeak-ng.
#include <gtest/gtest.h>

#include <string>

#include "fake_espeak_log.h"
#include "phonemes/phonemizer.h"
#include "phonemizer_hold.h"
#include "test_support.h"

TEST(PhonemizerSearch, PathWithoutLibraryFallsBackToTheBareName) {
    TempDir dir;  // a directory without the library
    const std::string paths[] = {dir.file("data"), "data", ""};
    FakeEspeakLog log;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        FdCapture err;
        ASSERT_EQ(espeak_hold(path.c_str()), 0);
        phonemizer_release();
        EXPECT_EQ(err.text(), "");  // the failed derived load is not reported
        EXPECT_EQ(log.take(),
                  (Lines{"load ok", fake_initialize_line(path), "terminate", "unload ok"}));
    }
}

TEST(PhonemizerSearch, NullDataPathLoadsTheBareNameAndPassesNull) {
    FakeEspeakLog log;
    FdCapture err;
    ASSERT_EQ(espeak_hold(nullptr), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(log.lines(), (Lines{"load ok", fake_initialize_line("(null)")}));
}

TEST(PhonemizerSearch, LibraryPathComesFromTheFirst1004Bytes) {
    // A slash at byte index 1004 is beyond the copy: the library is derived
    // from the one before it, in the "initfail" directory. One at index 1003
    // is within it, and derives a directory that does not exist, so the bare
    // name ("ok") is loaded. espeak_Initialize always gets the whole path.
    const std::string base = fake_espeak_dir("initfail") + "/";
    ASSERT_LT(base.size(), 900u);
    const std::string beyond = base + std::string(1004 - base.size(), 'x') + "/data";
    const std::string within = base + std::string(1003 - base.size(), 'x') + "/data";
    ASSERT_EQ(beyond[1004], '/');
    ASSERT_EQ(within[1003], '/');

    FakeEspeakLog log;
    FdCapture err;
    EXPECT_EQ(espeak_hold(beyond.c_str()), -1);
    EXPECT_EQ(err.text(), "Failed to initialize espeak-ng (code -3)\n");
    EXPECT_EQ(log.take(),
              (Lines{"load initfail", fake_initialize_line(beyond), "unload initfail"}));

    EXPECT_EQ(espeak_hold(within.c_str()), 0);
    EXPECT_EQ(log.take(), (Lines{"load ok", fake_initialize_line(within)}));
}
