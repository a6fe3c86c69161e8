// The portable part of an atomic replacement: temporary names, the fallback
// for names the file system finds too long, and the order of the steps. The
// platform's own calls are in file_posix.cpp and file_win32.cpp.
#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/file.h"

namespace {

constexpr int ATOMIC_FILE_TEMP_ATTEMPTS = 64;

// Six characters for a temporary name, different for every attempt, thread
// and process.
void temp_suffix(char* out, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t v = file_process_id() * 0x9E3779B97F4A7C15ull;
    v ^= static_cast<uint64_t>(counter.fetch_add(1)) * 0xBF58476D1CE4E5B9ull;
    v ^= static_cast<uint64_t>(std::time(nullptr)) * 0x94D049BB133111EBull;
    v ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&v)) + attempt;
    v ^= v >> 31;
    for (int i = 0; i < 6; ++i) {
        out[i] = digits[v % 62];
        v /= 62;
    }
    out[6] = '\0';
}

// Creates "<path>.tmp-XXXXXX" beside path; its name is left in tmp. Where the
// file system takes no name that long, though it may take path itself (a file
// name near 255 bytes), the name is "<directory of path>.tmp-XXXXXX" instead.
FILE* create_temp(int dir_handle, const char* path, char* tmp) {
    const size_t len = std::strlen(path);
    if (len == 0 || len + ATOMIC_FILE_TEMP_SUFFIX_CHARS + 1 > ATOMIC_FILE_PATH_CHARS)
        return nullptr;
    size_t base = len;
    for (;;) {
        std::memcpy(tmp, path, base);
        std::memcpy(tmp + base, ".tmp-", 5);
        for (int attempt = 0; attempt < ATOMIC_FILE_TEMP_ATTEMPTS; ++attempt) {
            temp_suffix(tmp + base + 5, static_cast<unsigned>(attempt));
            // A new file, with the permissions a plain fopen("wb") would give.
            FILE* f = file_create_new(dir_handle, tmp);
            if (f == nullptr && errno == EEXIST) continue;
            if (f == nullptr && errno == ENAMETOOLONG) break;
            return f;
        }
        if (errno != ENAMETOOLONG) return nullptr;
        // The directory part ends at the last separator; a backslash in a POSIX
        // name only makes the name shorter, still in the same directory.
        size_t dir = len;
        while (dir > 0 && path[dir - 1] != '/' && path[dir - 1] != '\\') --dir;
        if (dir >= base) return nullptr;
        base = dir;
    }
}

void start(AtomicFile* file, const char* path, int dir, const char* name) {
    file->target = path;
    file->dir = dir;
    file->name = name;
    file->stream = nullptr;
    file->in_place = false;
    file->unnamed = false;
    file->failed = false;
    file->temp_path[0] = '\0';
}

// The temporary file beside the target, which keeps who may read the file it
// replaces (chmod 600 stays 600).
int begin_through_temp(AtomicFile* file) {
    if (file_replaceable(file->dir, file->name)) {
        file->stream = file_create_unnamed(file->dir, file->name);
        file->unnamed = file->stream != nullptr;
        if (!file->unnamed) file->stream = create_temp(file->dir, file->name, file->temp_path);
        if (file->stream != nullptr) file_keep_mode_and_owner(file->stream, file->dir, file->name);
    }
    if (file->stream != nullptr) return 0;
    file_close_dir(file->dir);
    return -1;
}

}  // namespace

int atomic_file_begin(AtomicFile* file, const char* path) {
    start(file, path, FILE_AT_CWD, path);
    // Only a regular file, or none, is replaced through a temporary file.
    // A symbolic link, and anything that is not a regular file (a device such
    // as /dev/null, a FIFO, a directory), is opened in place as fopen("wb")
    // opens it: a rename would replace the link or the node itself.
    file->in_place = file_write_in_place(FILE_AT_CWD, path);
    if (file->in_place) {
        file->stream = file_open_in_place(path);
        return file->stream != nullptr ? 0 : -1;
    }
    return begin_through_temp(file);
}

int atomic_file_begin_confined(AtomicFile* file, const char* path) {
    start(file, path, FILE_AT_CWD, path);
    const char* name = nullptr;
    const int dir = file_open_dir_beneath(path, &name);
    if (dir == -1) return -1;
    file->dir = dir;
    file->name = name;
    // A link, a device or a FIFO planted at the name is refused, not written.
    if (file_write_in_place(dir, name)) {
        file_close_dir(dir);
        return -1;
    }
    return begin_through_temp(file);
}

int atomic_file_write(AtomicFile* file, const void* data, size_t bytes) {
    if (file->failed || file->stream == nullptr) return -1;
    if (bytes > 0 && std::fwrite(data, 1, bytes, file->stream) != bytes) file->failed = true;
    return file->failed ? -1 : 0;
}

bool atomic_file_seekable(AtomicFile* file) {
    return file->stream != nullptr && std::fseek(file->stream, 0, SEEK_CUR) == 0;
}

int atomic_file_patch(AtomicFile* file, uint64_t offset, const void* data, size_t bytes) {
    if (file->failed || file->stream == nullptr) return -1;
    // fseek takes a long, 32 bits on Windows: the offsets patched are a
    // header's.
    if (offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file->stream, static_cast<long>(offset), SEEK_SET) != 0) {
        file->failed = true;
        return -1;
    }
    atomic_file_write(file, data, bytes);
    if (std::fseek(file->stream, 0, SEEK_END) != 0) file->failed = true;
    return file->failed ? -1 : 0;
}

AtomicFileResult atomic_file_commit(AtomicFile* file) {
    if (file->stream == nullptr) return ATOMIC_FILE_WRITE_FAILED;
    if (file->unnamed) {
        // An unnamed file that fails simply never gets a name.
        const bool written = !file->failed && std::fflush(file->stream) == 0;
        FILE* stream = file->stream;
        file->stream = nullptr;
        AtomicFileResult result = ATOMIC_FILE_OK;
        if (!written) {
            std::fclose(stream);
            result = ATOMIC_FILE_WRITE_FAILED;
        } else {
            const int linked = file_link_unnamed(stream, file->dir, file->name);
            if (linked == -1) result = ATOMIC_FILE_WRITE_FAILED;
            if (linked == -2) result = ATOMIC_FILE_REPLACE_FAILED;
        }
        file_close_dir(file->dir);
        return result;
    }
    bool ok = !file->failed;
    ok = std::fflush(file->stream) == 0 && ok;
    ok = std::fclose(file->stream) == 0 && ok;
    file->stream = nullptr;
    AtomicFileResult result = ATOMIC_FILE_OK;
    if (!ok) {
        if (!file->in_place) file_remove(file->dir, file->temp_path);
        result = ATOMIC_FILE_WRITE_FAILED;
    } else if (!file->in_place && file_replace(file->dir, file->temp_path, file->name) != 0) {
        // For example the target is a directory: the file cannot be put there.
        file_remove(file->dir, file->temp_path);
        result = ATOMIC_FILE_REPLACE_FAILED;
    }
    file_close_dir(file->dir);
    return result;
}

void atomic_file_abort(AtomicFile* file) {
    if (file->stream == nullptr) return;
    std::fclose(file->stream);
    file->stream = nullptr;
    if (!file->in_place && !file->unnamed) file_remove(file->dir, file->temp_path);
    file_close_dir(file->dir);
}
