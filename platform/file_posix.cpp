#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"

FILE* file_create_new(const char* path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less the umask
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        std::remove(path);
        errno = error;
    }
    return f;
}

void file_keep_mode_and_owner(FILE* f, const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int fd = fileno(f);
    // The owner first: changing it may clear mode bits. Only root may give
    // the file away; anyone may keep the group where they belong to it.
    // Otherwise the new file stays ours, and the mode below still keeps it as
    // private as the old one was.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        const int kept_group = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        (void)kept_group;
    }
    // The permission bits only: a set-user-ID bit is not handed on.
    fchmod(fd, st.st_mode & 0777);
}

int file_replace(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? 0 : -1;
}

bool file_replaceable(const char* path) {
    int fd;
    do {
        // Non-blocking, so that a FIFO without a reader cannot hold the call.
        fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT;
    close(fd);
    return true;
}

bool file_write_in_place(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    return !S_ISREG(st.st_mode);
}

FILE* file_open_in_place(const char* path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // Only the open must not wait; the writes block as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}

FILE* file_open_regular(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) close(fd);
    return f;
}

bool file_not_regular(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

uint64_t file_process_id() {
    return static_cast<uint64_t>(getpid());
}
