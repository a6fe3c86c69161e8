// The portable part of an atomic replacement: temporary names, the fallback
// for names the file system finds too long, and the order of the steps. The
// platform's own calls are in file_posix.cpp and file_win32.cpp.
#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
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
FILE* create_temp(const char* path, char* tmp) {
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
            FILE* f = file_create_new(tmp);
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

}  // namespace

int atomic_file_begin(AtomicFile* file, const char* path) {
    file->target = path;
    file->stream = nullptr;
    file->failed = false;
    file->temp_path[0] = '\0';
    // Only a regular file, or none, is replaced through a temporary file.
    // A symbolic link, and anything that is not a regular file (a device such
    // as /dev/null, a FIFO, a directory), is opened in place as fopen("wb")
    // opens it: a rename would replace the link or the node itself.
    file->in_place = file_write_in_place(path);
    if (file->in_place) {
        file->stream = file_open_in_place(path);
    } else if (file_replaceable(path)) {
        file->stream = create_temp(path, file->temp_path);
        // A replaced file keeps who may read it (chmod 600 stays 600).
        if (file->stream != nullptr) file_keep_mode_and_owner(file->stream, path);
    }
    return file->stream != nullptr ? 0 : -1;
}

int atomic_file_write(AtomicFile* file, const void* data, size_t bytes) {
    if (file->failed || file->stream == nullptr) return -1;
    if (bytes > 0 && std::fwrite(data, 1, bytes, file->stream) != bytes) file->failed = true;
    return file->failed ? -1 : 0;
}

AtomicFileResult atomic_file_commit(AtomicFile* file) {
    if (file->stream == nullptr) return ATOMIC_FILE_WRITE_FAILED;
    bool ok = !file->failed;
    ok = std::fflush(file->stream) == 0 && ok;
    ok = std::fclose(file->stream) == 0 && ok;
    file->stream = nullptr;
    if (!ok) {
        if (!file->in_place) std::remove(file->temp_path);
        return ATOMIC_FILE_WRITE_FAILED;
    }
    if (!file->in_place && file_replace(file->temp_path, file->target) != 0) {
        // For example the target is a directory: the file cannot be put there.
        std::remove(file->temp_path);
        return ATOMIC_FILE_REPLACE_FAILED;
    }
    return ATOMIC_FILE_OK;
}

void atomic_file_abort(AtomicFile* file) {
    if (file->stream == nullptr) return;
    std::fclose(file->stream);
    file->stream = nullptr;
    if (!file->in_place) std::remove(file->temp_path);
}
