// The RIFF/WAVE format of mono 16-bit PCM: the header's fields and the
// samples' byte order. Where the bytes go is platform/atomic_file's business.
#include "audio/wav_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/pcm16.h"
#include "log/log.h"
#include "platform/atomic_file.h"

namespace {

// Storing byte by byte with shifts fixes the order whatever the host's own: 0x1234 is stored as 34
// 12.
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

// Both branches write 2 * count bytes in the file's order. False means a write failed.
bool wav_write_samples(AtomicFile* f, const int16_t* samples, int64_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The file holds little-endian samples: swap through a small block.
    unsigned char block[8192];
    int64_t done = 0;
    while (done < count) {
        int64_t n = count - done;
        // Two bytes a sample, so a block takes at most 4096 samples.
        if (n > static_cast<int64_t>(sizeof block / 2)) n = sizeof block / 2;
        for (int64_t i = 0; i < n; ++i)
            put_u16le(block + 2 * i, static_cast<uint16_t>(samples[done + i]));
        if (atomic_file_write(f, block, 2 * static_cast<size_t>(n)) != 0) return false;
        done += n;
    }
    return true;
#else
    // Little-endian host: the caller's array already has the file's byte order.
    const size_t n = static_cast<size_t>(count);
    if (n == 0) return true;  // samples may be null then
    return atomic_file_write(f, samples, 2 * n) == 0;
#endif
}

}  // namespace

void wav_fill_header(unsigned char* h, int64_t count, int32_t sample_rate) {
    // Doubling in unsigned 64 bits and then narrowing wraps by definition, where a signed product
    // could overflow. For 24000 samples the data size is 48000 and the size at offset 4 is 48036.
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
    // Byte rate: one channel of two bytes a sample, so 22050 Hz gives 44100.
    put_u32le(h + 28, rate_bits * 2u);
    put_u16le(h + 32, 2);   // block align
    put_u16le(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_u32le(h + 40, data_size);
}

void wav_fill_stream_header(unsigned char* h, int32_t sample_rate) {
    wav_fill_header(h, 0, sample_rate);
    // Overwrites the two sizes, 36 and 0, that wav_fill_header has just derived from a count of 0;
    // the other fields stay as they are.
    put_u32le(h + 4, 0xFFFFFFFFu);
    put_u32le(h + 40, 0xFFFFFFFFu);
}

namespace {

// Commits the file; the line of a failure names path. 0 or -1.
int commit_wav(AtomicFile* file, const char* path) {
    switch (atomic_file_commit(file)) {
        case ATOMIC_FILE_OK:
            return 0;
        case ATOMIC_FILE_WRITE_FAILED:
            log_line(KELVOMAR_LOG_ERROR, "Cannot write WAV file: %s\n", path);
            return -1;
        case ATOMIC_FILE_REPLACE_FAILED:
            break;
    }
    // Reached only when the replacement failed. The line is the one logged when a file cannot be
    // begun, so the caller sees the same report for both.
    log_line(KELVOMAR_LOG_ERROR, "Cannot create WAV file: %s\n", path);
    return -1;
}

// The body of both one-shot writers: confined changes only how the file is begun. Once begun,
// every path goes through commit_wav.
int write_wav(const char* path, const int16_t* samples, int64_t count, int32_t sample_rate,
              bool confined) {
    AtomicFile file;
    const int begun =
        confined ? atomic_file_begin_confined(&file, path) : atomic_file_begin(&file, path);
    if (begun != 0) {
        log_line(KELVOMAR_LOG_ERROR, "Cannot create WAV file: %s\n", path);
        return -1;
    }
    unsigned char header[WAV_HEADER_SIZE];
    wav_fill_header(header, count, sample_rate);
    if (atomic_file_write(&file, header, WAV_HEADER_SIZE) == 0) {
        // The result is dropped here: commit_wav decides both the return value and the line
        // logged.
        wav_write_samples(&file, samples, count);
    }
    return commit_wav(&file, path);
}

// Copies the spooled samples after the header, in blocks.
void copy_spool(FILE* spool, AtomicFile* file) {
    char block[65536];
    // Appending left the position at the spool's end, and a stdio stream must be repositioned
    // between writing and reading. If that fails, the flag keeps the loop below from running.
    if (std::fseek(spool, 0, SEEK_SET) != 0) file->failed = true;
    size_t n;
    while (!file->failed && (n = std::fread(block, 1, sizeof block, spool)) > 0)
        atomic_file_write(file, block, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // copy from one cut short.
    if (std::ferror(spool)) file->failed = true;
}

}  // namespace

int wav_write_pcm16(const char* path, const int16_t* samples, int64_t count, int32_t sample_rate) {
    return write_wav(path, samples, count, sample_rate, false);
}

int wav_write_pcm16_confined(const char* path, const int16_t* samples, int64_t count,
                             int32_t sample_rate) {
    return write_wav(path, samples, count, sample_rate, true);
}

// Chooses between two modes that the later calls tell apart by spool alone. A seekable target gets
// a placeholder header now and its samples directly; any other target gets nothing until
// wav_stream_finish, and the samples go to the spool.
int wav_stream_begin(WavStream* stream, const char* path, int32_t sample_rate) {
    stream->path = path;
    stream->spool = nullptr;
    stream->sample_rate = sample_rate;
    stream->count = 0;
    if (atomic_file_begin(&stream->file, path) != 0) {
        log_line(KELVOMAR_LOG_ERROR, "Cannot create WAV file: %s\n", path);
        return -1;
    }
    if (!atomic_file_seekable(&stream->file)) {
        stream->spool = std::tmpfile();
        if (stream->spool == nullptr) {
            // The file has already been begun, so it is given up before the failure is returned.
            atomic_file_abort(&stream->file);
            log_line(KELVOMAR_LOG_ERROR, "Cannot create WAV file: %s\n", path);
            return -1;
        }
        return 0;
    }
    unsigned char header[WAV_HEADER_SIZE];
    // Takes up the first 44 bytes so that the samples land after them; wav_stream_finish
    // overwrites it at offset 0.
    wav_fill_header(header, 0, sample_rate);
    atomic_file_write(&stream->file, header, WAV_HEADER_SIZE);
    return 0;
}

int wav_stream_append(WavStream* stream, const int16_t* samples, size_t count) {
    // Subtracting cannot wrap, since this check keeps stream->count at or below WAV_MAX_SAMPLES,
    // while adding a huge count could. With 2147483629 samples held, the limit, one more gives -2
    // and changes nothing.
    if (count > WAV_MAX_SAMPLES - stream->count) return -2;
    stream->count += count;
    if (stream->spool == nullptr)
        return wav_write_samples(&stream->file, samples, static_cast<int64_t>(count)) ? 0 : -1;
    unsigned char block[8192];
    size_t done = 0;
    while (done < count) {
        // At most 4096 samples a turn: 10000 go out as 4096, 4096 and 1808.
        const size_t n = std::min(count - done, sizeof block / 2);
        pcm16_to_le_bytes(samples + done, n, block);
        if (std::fwrite(block, 1, 2 * n, stream->spool) != 2 * n) {
            // The spool is a plain FILE outside the AtomicFile, so its failure is recorded there
            // by hand; copy_spool then copies nothing.
            stream->file.failed = true;
            return -1;
        }
        done += n;
    }
    return 0;
}

// The total is known only now, so the header is built here and either patched over the placeholder
// or sent ahead of the spooled samples, as a target that cannot seek takes its bytes in file
// order.
int wav_stream_finish(WavStream* stream) {
    unsigned char header[WAV_HEADER_SIZE];
    wav_fill_header(header, static_cast<int64_t>(stream->count), stream->sample_rate);
    if (stream->spool == nullptr) {
        atomic_file_patch(&stream->file, 0, header, WAV_HEADER_SIZE);
    } else {
        atomic_file_write(&stream->file, header, WAV_HEADER_SIZE);
        copy_spool(stream->spool, &stream->file);
        std::fclose(stream->spool);
        // Null keeps a later wav_stream_abort from closing the spool a second time.
        stream->spool = nullptr;
    }
    return commit_wav(&stream->file, stream->path);
}

void wav_stream_abort(WavStream* stream) {
    if (stream->spool != nullptr) std::fclose(stream->spool);
    stream->spool = nullptr;
    atomic_file_abort(&stream->file);
}
