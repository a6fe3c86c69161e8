// Replacing a file atomically, the steps the WAV writer does not take on its
// own: giving a replacement up leaves the target as it was and nothing beside
// it; a commit makes what was written the target's whole content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/atomic_file.h"
#include "test_support.h"

namespace {

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

TEST(AtomicFile, AbortLeavesTheTargetAndNothingBesideIt) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "no target");
        TempDir dir;
        const std::string target = dir.file("out.wav");
        if (existing) write_file(target, "old");

        AtomicFile file;
        ASSERT_EQ(atomic_file_begin(&file, target.c_str()), 0);
        EXPECT_EQ(atomic_file_write(&file, "new bytes", 9), 0);
        // The file being written has no name yet: nothing appears beside the
        // target, so nothing can be left there.
        EXPECT_EQ(entries(dir.path()).size(), existing ? 1u : 0u);
        atomic_file_abort(&file);
        atomic_file_abort(&file);  // a second abort does nothing

        if (existing) {
            EXPECT_EQ(read_file(target), "old");
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.wav"});
        } else {
            EXPECT_TRUE(entries(dir.path()).empty());
        }
        EXPECT_EQ(atomic_file_commit(&file), ATOMIC_FILE_WRITE_FAILED);  // nothing left to commit
    }
}

// A process killed in the middle of a replacement (SIGKILL: no handler, no
// clean-up) leaves the target as it was and no temporary file beside it.
TEST(AtomicFile, KilledWriterLeavesNothingBehind) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "no target");
        TempDir dir;
        const std::string target = dir.file("out.wav");
        if (existing) write_file(target, "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFile file;
            if (atomic_file_begin(&file, target.c_str()) != 0) _exit(1);
            atomic_file_write(&file, "new bytes", 9);
            std::fflush(file.stream);
            kill(getpid(), SIGKILL);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (existing) {
            EXPECT_EQ(read_file(target), "old");
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.wav"});
        } else {
            EXPECT_TRUE(entries(dir.path()).empty());
        }
    }
}

TEST(AtomicFile, CommitReplacesTheWholeContent) {
    TempDir dir;
    const std::string target = dir.file("out.wav");
    write_file(target, "a much longer old content");
    AtomicFile file;
    ASSERT_EQ(atomic_file_begin(&file, target.c_str()), 0);
    EXPECT_EQ(read_file(target), "a much longer old content");  // untouched until the commit
    EXPECT_EQ(atomic_file_write(&file, "ab", 2), 0);
    EXPECT_EQ(atomic_file_write(&file, "c", 1), 0);
    EXPECT_EQ(atomic_file_commit(&file), ATOMIC_FILE_OK);
    EXPECT_EQ(read_file(target), "abc");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.wav"});
}

// A patch writes over what is there and appending goes on at the end; where
// the file cannot seek (a FIFO written in place), it fails and so does the
// commit.
TEST(AtomicFile, PatchWritesOverBytesAlreadyWritten) {
    TempDir dir;
    const std::string target = dir.file("out.wav");
    write_file(target, "old");
    AtomicFile file;
    ASSERT_EQ(atomic_file_begin(&file, target.c_str()), 0);
    EXPECT_TRUE(atomic_file_seekable(&file));
    EXPECT_EQ(atomic_file_write(&file, "0000body", 8), 0);
    EXPECT_EQ(atomic_file_patch(&file, 1, "xy", 2), 0);
    EXPECT_EQ(atomic_file_write(&file, "+end", 4), 0);
    EXPECT_EQ(atomic_file_patch(&file, 0, "H", 1), 0);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(atomic_file_commit(&file), ATOMIC_FILE_OK);
    EXPECT_EQ(read_file(target), "Hxy0body+end");

    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(atomic_file_begin(&file, fifo.c_str()), 0);
    EXPECT_FALSE(atomic_file_seekable(&file));
    EXPECT_EQ(atomic_file_write(&file, "ab", 2), 0);
    EXPECT_EQ(atomic_file_patch(&file, 0, "A", 1), -1);
    EXPECT_EQ(atomic_file_commit(&file), ATOMIC_FILE_WRITE_FAILED);
    close(reader);
}

}  // namespace
