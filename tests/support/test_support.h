// Helpers shared by the test programs.
#pragma once

#include <string>

// Where the sources and the build outputs are (set by the build).
std::string source_path(const std::string& relative);
std::string binary_path(const std::string& relative);

// Redirects a file descriptor (2 = standard error, 1 = standard output) into
// a temporary file for the object's lifetime; text() returns what was written.
class FdCapture {
public:
    explicit FdCapture(int fd = 2);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    // Everything written so far (flushes stdio first).
    std::string text();

private:
    int fd_;
    int saved_;
    std::string path_;
};

// A fresh empty directory under the build tree, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

#if defined(_WIN32)
// POSIX's mkdir for the tests shared with Linux; Windows has no mode bits.
int mkdir(const char* path, int mode);
#endif
