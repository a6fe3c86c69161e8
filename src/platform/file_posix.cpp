// Files on POSIX: directories opened beneath a path, new and unnamed files,
// replacement by rename.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

static_assert(FILE_AT_CWD == AT_FDCWD, "FILE_AT_CWD is the kernel's own");

namespace {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: -1 with errno ENOSYS
// where the kernel (or its filter) does not offer it.
int open_beneath_at_once(const char* dir_path) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, AT_FDCWD, dir_path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
#else
    (void)dir_path;
    errno = ENOSYS;
    return -1;
#endif
}

// The same one component at a time from the working directory, each opened
// with O_NOFOLLOW; "." is passed over and ".." refused.
int open_beneath_by_steps(const char* dir_path) {
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* p = dir_path;
    while (dir >= 0 && *p != '\0') {
        const char* end = std::strchr(p, '/');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        char component[NAME_MAX + 1];
        if (length > NAME_MAX || (length == 2 && p[0] == '.' && p[1] == '.')) {
            close(dir);
            errno = EACCES;
            return -1;
        }
        std::memcpy(component, p, length);
        component[length] = '\0';
        if (length > 0 && !(length == 1 && p[0] == '.')) {
            const int next =
                openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(dir);
            dir = next;
        }
        p += length;
        if (*p == '/') ++p;
    }
    return dir;
}

}  // namespace

int file_open_dir_beneath(const char* path, const char** name) {
    if (path[0] == '/') {
        errno = EACCES;
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    *name = slash ? slash + 1 : path;
    char dir_path[PATH_MAX];
    const size_t length = slash ? static_cast<size_t>(slash - path) : 0;
    if (length >= sizeof dir_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(dir_path, path, length);
    dir_path[length] = '\0';
    if (length == 0) std::strcpy(dir_path, ".");
    const int dir = open_beneath_at_once(dir_path);
    if (dir >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) return dir;
    return open_beneath_by_steps(dir_path);
}

void file_close_dir(int dir) {
    if (dir != FILE_AT_CWD && dir >= 0) close(dir);
}

FILE* file_create_new(int dir, const char* name) {
    int fd;
    do {
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);  // less the umask
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        unlinkat(dir, name, 0);
        errno = error;
    }
    return f;
}

FILE* file_create_unnamed(int dir, const char* name) {
#ifdef O_TMPFILE
    // Linking by the descriptor's /proc name needs no privilege (AT_EMPTY_PATH
    // would need CAP_DAC_READ_SEARCH); without /proc the file could never
    // get its name.
    if (access("/proc/self/fd", X_OK) != 0) return nullptr;
    const char* slash = std::strrchr(name, '/');
    char dir_path[PATH_MAX];
    if (slash == nullptr) {
        std::strcpy(dir_path, ".");
    } else {
        const size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
        if (length >= sizeof dir_path) return nullptr;
        std::memcpy(dir_path, name, length);
        dir_path[length] = '\0';
    }
    int fd;
    do {
        fd = openat(dir, dir_path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);  // less the umask
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
#else
    (void)dir;
    (void)name;
    return nullptr;
#endif
}

int file_link_unnamed(FILE* f, int dir, const char* to) {
    // The link needs the descriptor after the stream is flushed and closed,
    // so that a failed close still fails the file.
    const int fd = dup(fileno(f));
    const bool closed = std::fclose(f) == 0;
    if (fd < 0) return -1;
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    int linked = -1;
    if (closed) {
        linked = linkat(AT_FDCWD, proc_path, dir, to, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == EEXIST) {
            // A file is there: a named link beside it, renamed over it.
            char temp[PATH_MAX];
            for (unsigned attempt = 0; attempt < 64 && linked != 0; ++attempt) {
                if (std::snprintf(temp, sizeof temp, "%s.tmp-%llx-%u", to,
                                  static_cast<unsigned long long>(getpid()),
                                  attempt) >= static_cast<int>(sizeof temp))
                    break;
                if (linkat(AT_FDCWD, proc_path, dir, temp, AT_SYMLINK_FOLLOW) != 0) {
                    if (errno == EEXIST) continue;
                    break;
                }
                linked = renameat(dir, temp, dir, to);
                if (linked != 0) {
                    unlinkat(dir, temp, 0);
                    break;
                }
            }
        }
    }
    close(fd);
    if (!closed) return -1;
    return linked == 0 ? 0 : -2;
}

void file_keep_mode_and_owner(FILE* f, int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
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

int file_replace(int dir, const char* from, const char* to) {
    return renameat(dir, from, dir, to) == 0 ? 0 : -1;
}

int file_remove(int dir, const char* name) {
    return unlinkat(dir, name, 0) == 0 ? 0 : -1;
}

bool file_replaceable(int dir, const char* name) {
    int fd;
    do {
        // Non-blocking, so that a FIFO without a reader cannot hold the call.
        fd = openat(dir, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT;
    close(fd);
    return true;
}

bool file_write_in_place(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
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

bool file_is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t file_process_id() {
    return static_cast<uint64_t>(getpid());
}
