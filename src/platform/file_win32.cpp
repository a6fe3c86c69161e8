// Files on Windows: new files, replacement, and the steps POSIX has that
// Windows does without.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"

// Windows checks no component here: a name is a path from the working
// directory, and what a peer may name is already limited to it by name.
int file_open_dir_beneath(const char* path, const char** name) {
    *name = path;
    return FILE_AT_CWD;
}

void file_close_dir(int) {}

FILE* file_create_new(int, const char* path) {
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        const int error = errno;
        _close(fd);
        std::remove(path);
        errno = error;
    }
    return f;
}

// Windows has no mode bits to keep, and the new file's access list comes from
// its directory as the old one's did.
// Windows has no unnamed files; the named temporary file is removed on
// every failure the process lives through.
FILE* file_create_unnamed(int, const char*) {
    return nullptr;
}

int file_link_unnamed(FILE* f, int, const char*) {
    std::fclose(f);
    return -1;
}

void file_keep_mode_and_owner(FILE*, int, const char*) {}

// rename refuses to replace an existing file on Windows.
int file_replace(int, const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : -1;
}

// The move itself refuses a read-only file, so nothing is tested beforehand.
bool file_replaceable(int, const char*) {
    return true;
}

int file_remove(int, const char* name) {
    return std::remove(name) == 0 ? 0 : -1;
}

// Links and devices at a WAV file's path play no part here: every target goes
// through a temporary file, and the move refuses a directory.
bool file_write_in_place(int, const char*) {
    return false;
}

FILE* file_open_in_place(const char* path) {
    return std::fopen(path, "wb");
}

FILE* file_open_regular(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        errno = EINVAL;
        return nullptr;
    }
    return f;
}

bool file_not_regular(const char* path) {
    struct _stat64 st;
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}

bool file_is_directory(const char* path) {
    struct _stat64 st;
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

uint64_t file_process_id() {
    return static_cast<uint64_t>(_getpid());
}
