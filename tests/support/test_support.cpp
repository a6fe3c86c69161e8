#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <filesystem>
#else
#include <unistd.h>
#endif

std::string source_path(const std::string& relative) {
    return std::string(KELVOMAR_SOURCE_DIR) + "/" + relative;
}

std::string binary_path(const std::string& relative) {
    return std::string(KELVOMAR_BINARY_DIR) + "/" + relative;
}

// Temporary files and directories. On Windows the capture file is binary, so
// the fd redirected into it writes "\n" untranslated, as on POSIX.
#if defined(_WIN32)
static int temp_file(char* tmpl) {
    const size_t size = std::strlen(tmpl) + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = tmpl;
        if (_mktemp_s(name.data(), size) != 0) return -1;
        int fd =
            _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            std::memcpy(tmpl, name.c_str(), size);
            return fd;
        }
    }
    return -1;
}
static char* temp_dir(char* tmpl) {
    if (_mktemp_s(tmpl, std::strlen(tmpl) + 1) != 0 || _mkdir(tmpl) != 0) return nullptr;
    return tmpl;
}
static void make_dir(const char* path) {
    _mkdir(path);
}
int mkdir(const char* path, int) {
    return _mkdir(path);
}
#else
static int temp_file(char* tmpl) {
    return mkstemp(tmpl);
}
static char* temp_dir(char* tmpl) {
    return mkdtemp(tmpl);
}
static void make_dir(const char* path) {
    mkdir(path, 0755);
}
#endif

FdCapture::FdCapture(int fd) : fd_(fd) {
#if defined(_WIN32)
    std::string tmpl = binary_path("capture-XXXXXX");
    int tmp = temp_file(tmpl.data());
#else
    // Where the caller keeps temporary files (a test run may point TMPDIR
    // into its own directory), /tmp otherwise.
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/kelvomar-capture-XXXXXX";
    int tmp = temp_file(tmpl.data());
#endif
    if (tmp < 0) throw std::runtime_error("mkstemp failed");
    path_ = tmpl;
    fflush(nullptr);
    saved_ = dup(fd_);
    dup2(tmp, fd_);
    close(tmp);
}

FdCapture::~FdCapture() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    unlink(path_.c_str());
}

std::string FdCapture::text() {
    fflush(nullptr);
    return read_file(path_);
}

TempDir::TempDir() {
    std::string tmpl = binary_path("tmp");
    make_dir(tmpl.c_str());
    tmpl += "/t-XXXXXX";
    if (!temp_dir(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
#if defined(_WIN32)
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
#else
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
#endif
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
