#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string source_path(const std::string& relative) {
    return std::string(KELVOMAR_SOURCE_DIR) + "/" + relative;
}

std::string binary_path(const std::string& relative) {
    return std::string(KELVOMAR_BINARY_DIR) + "/" + relative;
}

FdCapture::FdCapture(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/kelvomar-capture-XXXXXX";
    int tmp = mkstemp(tmpl);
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
    mkdir(tmpl.c_str(), 0755);
    tmpl += "/t-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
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
