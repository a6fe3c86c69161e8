// speak's output through the library's encoders.
#include "tools/cli/speak_output.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/cli/platform.h"

namespace {

extern "C" int write_stdout(const void* bytes, size_t count, void* user) {
    auto* out = static_cast<SpeakOutput*>(user);
    if (std::fwrite(bytes, 1, count, stdout) == count) return 0;
    (errno == EPIPE ? out->reader_gone : out->stdout_failed) = true;
    return 1;
}

// The extension of path's last component ("wav"), or "" when it has none.
std::string extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    if (dot == 0 || (slash != std::string::npos && dot == slash + 1)) return "";  // ".wav"
    return path.substr(dot + 1);
}

// The format of a name or extension: "raw" is headerless PCM too.
int format_named(const std::string& name) {
    if (name == "raw" || name == "RAW") return KELVOMAR_FORMAT_PCM;
    return kelvomar_format_from_name(name.c_str());
}

// Where standard output is now, when it is a regular file a WAV's sizes can
// be written back into at the end; -1 otherwise (a pipe, a terminal).
long long seekable_stdout_offset() {
#if defined(_WIN32)
    const int fd = _fileno(stdout);
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) return -1;
    std::fflush(stdout);
    const long long at = _telli64(fd);
    return at < 0 ? -1 : at;
#else
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::fflush(stdout);
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(at);
#endif
}

void put_u32le(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

#if defined(_WIN32)
// Four bytes at offset of standard output, then back to its end.
bool write_stdout_at(long long offset, const unsigned char* bytes) {
    const int fd = _fileno(stdout);
    const bool ok = _lseeki64(fd, offset, SEEK_SET) == offset && _write(fd, bytes, 4) == 4;
    return _lseeki64(fd, 0, SEEK_END) >= 0 && ok;
}
#else
bool write_stdout_at(long long offset, const unsigned char* bytes) {
    return pwrite(STDOUT_FILENO, bytes, 4, static_cast<off_t>(offset)) == 4;
}
#endif

// A WAV stream's header carries placeholder sizes; on a regular file behind
// standard output the true ones are written over them: the RIFF size at byte
// 4 (36 header bytes after it, then the data) and the data size at byte 40.
bool patch_wav_sizes(long long start, uint64_t samples) {
    const uint64_t data = 2 * samples;
    if (data > 0xFFFFFFFFull - 36) return true;  // a stream's placeholders stay
    std::fflush(stdout);
    unsigned char size[4];
    put_u32le(size, static_cast<uint32_t>(36 + data));
    if (!write_stdout_at(start + 4, size)) return false;
    put_u32le(size, static_cast<uint32_t>(data));
    return write_stdout_at(start + 40, size);
}

}  // namespace

int speak_output_format(const CliOptions& o) {
    const char* names = "wav, pcm, flac, opus, mp3";
    if (!o.format_name.empty()) {
        const int f = format_named(o.format_name);
        if (f < 0) {
            cli_usage_error(CLI_SPEAK, "--format needs one of " + std::string(names) + ", not '" +
                                           o.format_name + "'");
            return -1;
        }
        if (o.output_raw && f != KELVOMAR_FORMAT_PCM) {
            cli_usage_error(CLI_SPEAK, "--output-raw writes pcm, not " + o.format_name);
            return -1;
        }
        return f;
    }
    if (o.output_raw) return KELVOMAR_FORMAT_PCM;
    const std::string ext = o.output == "-" ? "" : extension(o.output);
    if (ext.empty()) return KELVOMAR_FORMAT_WAV;
    const int f = format_named(ext);
    if (f < 0)
        cli_usage_error(CLI_SPEAK, "cannot tell a format from the extension of '" + o.output +
                                       "': name one with --format (" + names + ")");
    return f;
}

int speak_output_open(SpeakOutput* out, const CliOptions& o, int format, int sample_rate) {
    out->format = format;
    // Standard output itself, also when named by a path (/dev/stdout): written
    // as it comes, without a file of ours.
    out->to_stdout = o.output_raw || o.output == "-" || cli_is_standard_output(o.output);
    if (!out->to_stdout)
        return kelvomar_encoder_open_file(format, sample_rate, o.output.c_str(), &out->encoder);
    cli_set_stdout_binary();
    if (format == KELVOMAR_FORMAT_WAV) out->stdout_start = seekable_stdout_offset();
    return kelvomar_encoder_new(format, sample_rate, write_stdout, out, &out->encoder);
}

int speak_output_write(SpeakOutput* out, const int16_t* samples, size_t count) {
    const int status = kelvomar_encoder_write(out->encoder, samples, count);
    if (status != KELVOMAR_OK) return status;
    out->samples += count;
    if (out->to_stdout && std::fflush(stdout) != 0) {
        (errno == EPIPE ? out->reader_gone : out->stdout_failed) = true;
        return KELVOMAR_ERR_FILE;
    }
    return KELVOMAR_OK;
}

int speak_output_finish(SpeakOutput* out) {
    const int status = kelvomar_encoder_finish(out->encoder);
    if (status != KELVOMAR_OK || !out->to_stdout) return status;
    if (std::fflush(stdout) != 0) {
        (errno == EPIPE ? out->reader_gone : out->stdout_failed) = true;
        return KELVOMAR_ERR_FILE;
    }
    if (out->stdout_start >= 0 && !patch_wav_sizes(out->stdout_start, out->samples)) {
        out->stdout_failed = true;
        return KELVOMAR_ERR_FILE;
    }
    return KELVOMAR_OK;
}
