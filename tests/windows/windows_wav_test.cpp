// The WAV writer's Windows step: the finished temporary file is moved over
// the target with MoveFileExA, which, unlike rename, replaces an existing
// file. Where Windows refuses the move, the call fails, the temporary file
// goes and the old file stays.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "test_support.h"

namespace {

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

const int16_t kSamples[] = {1, -2, 3};

TEST(WindowsWav, ReplacesAnExistingFileWithBackslashPath) {
    TempDir dir;
    std::string path = dir.file("out.wav");
    for (char& c : path)
        if (c == '/') c = '\\';
    write_file(path, std::string(1000, 'x'));
    ASSERT_EQ(wav_write_pcm16(path.c_str(), kSamples, 3, 16000), 0);
    EXPECT_EQ(read_file(path).size(), 50u);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.wav"});
}

// A file another program holds open without delete sharing is not replaced.
TEST(WindowsWav, TargetHeldOpenIsReportedAndKept) {
    TempDir dir;
    const std::string path = dir.file("held.wav");
    write_file(path, "old");
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    FdCapture err;
    EXPECT_EQ(wav_write_pcm16(path.c_str(), kSamples, 3, 16000), -1);
    EXPECT_EQ(err.text(), "Cannot create WAV file: " + path + "\n");
    CloseHandle(held);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"held.wav"});
}

}  // namespace
