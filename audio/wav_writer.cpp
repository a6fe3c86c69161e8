#include "audio/wav_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file.h"

namespace {

constexpr int WAV_HEADER_SIZE = 44;

// Room for the target path plus ".tmp-XXXXXX" and the terminator.
constexpr size_t WAV_TEMP_SUFFIX_LEN = 11;
constexpr size_t WAV_TEMP_PATH_CHARS = 4096 + WAV_TEMP_SUFFIX_LEN + 1;

constexpr int WAV_TEMP_ATTEMPTS = 64;

void put_u16le(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void wav_fill_header(unsigned char* h, int64_t count, int32_t sample_rate) {
    // The size fields keep only the low 32 bits; the samples are still written in full.
    const uint32_t data_size = static_cast<uint32_t>(static_cast<uint64_t>(count) * 2u);
    const uint32_t rate_bits = static_cast<uint32_t>(sample_rate);
    std::memcpy(h + 0, "RIFF", 4);
    put_u32le(h + 4, 36u + data_size);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32le(h + 16, 16);
    put_u16le(h + 20, 1);  // PCM
    put_u16le(h + 22, 1);  // mono
    put_u32le(h + 24, rate_bits);
    put_u32le(h + 28, rate_bits * 2u);
    put_u16le(h + 32, 2);   // block align
    put_u16le(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_u32le(h + 40, data_size);
}

// Six characters for a temporary name, different for every attempt, thread
// and process.
void wav_temp_suffix(char* out, unsigned attempt) {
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
FILE* wav_create_temp(const char* path, char* tmp) {
    const size_t len = std::strlen(path);
    if (len == 0 || len + WAV_TEMP_SUFFIX_LEN + 1 > WAV_TEMP_PATH_CHARS) return nullptr;
    size_t base = len;
    for (;;) {
        std::memcpy(tmp, path, base);
        std::memcpy(tmp + base, ".tmp-", 5);
        for (int attempt = 0; attempt < WAV_TEMP_ATTEMPTS; ++attempt) {
            wav_temp_suffix(tmp + base + 5, static_cast<unsigned>(attempt));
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

bool wav_write_samples(FILE* f, const int16_t* samples, int64_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The file holds little-endian samples: swap through a small block.
    unsigned char block[8192];
    int64_t done = 0;
    while (done < count) {
        int64_t n = count - done;
        if (n > static_cast<int64_t>(sizeof block / 2)) n = sizeof block / 2;
        for (int64_t i = 0; i < n; ++i)
            put_u16le(block + 2 * i, static_cast<uint16_t>(samples[done + i]));
        if (std::fwrite(block, 2, static_cast<size_t>(n), f) != static_cast<size_t>(n))
            return false;
        done += n;
    }
    return true;
#else
    // Little-endian host: the caller's array already has the file's byte order.
    const size_t n = static_cast<size_t>(count);
    if (n == 0) return true;  // samples may be null then
    return std::fwrite(samples, 2, n, f) == n;
#endif
}

}  // namespace

int wav_write_pcm16(const char* path, const int16_t* samples, int64_t count, int32_t sample_rate) {
    // Only a regular file, or none, is replaced through a temporary file.
    // A symbolic link, and anything that is not a regular file (a device such
    // as /dev/null, a FIFO, a directory), is opened in place as fopen("wb")
    // opens it: a rename would replace the link or the node itself.
    const bool in_place = file_write_in_place(path);
    char tmp[WAV_TEMP_PATH_CHARS];
    FILE* f = nullptr;
    if (in_place) {
        f = file_open_in_place(path);
    } else if (file_replaceable(path)) {
        // A file at path that may not be written stays, as fopen("wb") leaves it.
        f = wav_create_temp(path, tmp);
    }
    if (!f) {
        std::fprintf(stderr, "Cannot create WAV file: %s\n", path);
        return -1;
    }

    unsigned char header[WAV_HEADER_SIZE];
    wav_fill_header(header, count, sample_rate);

    bool ok = std::fwrite(header, WAV_HEADER_SIZE, 1, f) == 1;
    ok = ok && wav_write_samples(f, samples, count);
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "Cannot write WAV file: %s\n", path);
        if (!in_place) std::remove(tmp);
        return -1;
    }
    if (!in_place && file_replace(tmp, path) != 0) {
        // For example path names a directory: the file cannot be put there.
        std::fprintf(stderr, "Cannot create WAV file: %s\n", path);
        std::remove(tmp);
        return -1;
    }
    return 0;
}
