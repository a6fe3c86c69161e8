// Portable: built and run on Windows too (tests/windows).
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstddef>
#endif

#include "test_support.h"

namespace {

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

uint32_t u32_at(const std::string& b, size_t off) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[off])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

// The whole file for three samples at 22050 Hz, written out by hand from the
// RIFF/WAVE layout: 44 header bytes, then the samples little-endian.
TEST(WavWriter, HeaderAndSamplesByteForByte) {
    TempDir dir;
    const int16_t samples[] = {-32768, 0, 32767};
    const std::string expected = bytes({
        'R',  'I',  'F',  'F',   // chunk identifier
        0x2A, 0x00, 0x00, 0x00,  // RIFF size 36 + 6 = 42
        'W',  'A',  'V',  'E',   // form type
        'f',  'm',  't',  ' ',   // format sub-chunk
        0x10, 0x00, 0x00, 0x00,  // format chunk size 16
        0x01, 0x00,              // PCM
        0x01, 0x00,              // one channel
        0x22, 0x56, 0x00, 0x00,  // 22050
        0x44, 0xAC, 0x00, 0x00,  // byte rate 44100
        0x02, 0x00,              // block align
        0x10, 0x00,              // 16 bits per sample
        'd',  'a',  't',  'a',   // data sub-chunk
        0x06, 0x00, 0x00, 0x00,  // data size 6
        0x00, 0x80,              // -32768
        0x00, 0x00,              // 0
        0xFF, 0x7F,              // 32767
    });
    FdCapture err;
    ASSERT_EQ(wav_write_pcm16(dir.file("a.wav").c_str(), samples, 3, 22050), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_file(dir.file("a.wav")), expected);
    // Nothing but the finished file is left in the directory.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.wav"});
}

// The sample rate goes into the header bit for bit, the byte rate modulo 2^32.
TEST(WavWriter, SampleRateStoredBitForBit) {
    struct Case {
        int32_t rate;
        uint32_t stored;
        uint32_t byte_rate;
    };
    const Case cases[] = {
        {16000, 16000u, 32000u},        {0, 0u, 0u},
        {-1, 0xFFFFFFFFu, 0xFFFFFFFEu}, {0x7FFFFFFF, 0x7FFFFFFFu, 0xFFFFFFFEu},
        {INT32_MIN, 0x80000000u, 0u},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(wav_write_pcm16(dir.file("r.wav").c_str(), nullptr, 0, c.rate), 0);
        const std::string b = read_file(dir.file("r.wav"));
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(u32_at(b, 24), c.stored);
        EXPECT_EQ(u32_at(b, 28), c.byte_rate);
    }
}

TEST(WavWriter, ZeroSamplesGiveA44ByteFile) {
    TempDir dir;
    ASSERT_EQ(wav_write_pcm16(dir.file("empty.wav").c_str(), nullptr, 0, 22050), 0);
    const std::string b = read_file(dir.file("empty.wav"));
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(u32_at(b, 4), 36u);
    EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(WavWriter, LengthAndSizeFieldsFollowTheCount) {
    TempDir dir;
    for (int n : {1, 2, 1000, 65537}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> samples(n);
        for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(i * 7919);
        ASSERT_EQ(wav_write_pcm16(dir.file("n.wav").c_str(), samples.data(), n, 22050), 0);
        const std::string b = read_file(dir.file("n.wav"));
        ASSERT_EQ(b.size(), 44u + 2u * n);
        EXPECT_EQ(u32_at(b, 4), b.size() - 8);
        EXPECT_EQ(u32_at(b, 40), 2u * n);
        // The samples are the caller's, in order.
        for (int i = 0; i < n; ++i) {
            const auto lo = static_cast<unsigned char>(b[44 + 2 * i]);
            const auto hi = static_cast<unsigned char>(b[45 + 2 * i]);
            ASSERT_EQ(static_cast<int16_t>(lo | hi << 8), samples[i]) << "sample " << i;
        }
    }
}

TEST(WavWriter, OverwritesRatherThanAppends) {
    TempDir dir;
    const std::string path = dir.file("o.wav");
    write_file(path, std::string(5000, 'x'));
    const int16_t one[] = {1234};
    ASSERT_EQ(wav_write_pcm16(path.c_str(), one, 1, 22050), 0);
    EXPECT_EQ(read_file(path).size(), 46u);
    ASSERT_EQ(wav_write_pcm16(path.c_str(), one, 1, 22050), 0);
    EXPECT_EQ(read_file(path).size(), 46u);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"o.wav"});
}

// The samples of a stream, however they are cut into chunks, make the file
// wav_write_pcm16 makes of them at once: the header's sizes are filled in at
// the end, over the zeros written first.
TEST(WavStream, SameBytesAsTheWholeBufferForAnyChunking) {
    std::vector<int16_t> samples(70000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<int>(i * 7919 % 65536) - 32768);
    const std::vector<std::vector<size_t>> cases = {
        {},                   // no chunk at all
        {0},                  // an empty chunk
        {3},                  // one chunk
        {1, 0, 4096, 65903},  // several, of every size, 70000 samples in all
    };
    for (const std::vector<size_t>& chunks : cases) {
        size_t total = 0;
        for (size_t n : chunks) total += n;
        SCOPED_TRACE(total);
        TempDir dir;
        const std::string whole = dir.file("whole.wav");
        const std::string streamed = dir.file("streamed.wav");
        ASSERT_EQ(
            wav_write_pcm16(whole.c_str(), samples.data(), static_cast<int64_t>(total), 16000), 0);
        write_file(streamed, "an older file, longer than the 44 bytes of an empty WAV file");
        WavStream wav;
        ASSERT_EQ(wav_stream_begin(&wav, streamed.c_str(), 16000), 0);
        size_t done = 0;
        for (size_t n : chunks) {
            EXPECT_EQ(wav_stream_append(&wav, samples.data() + done, n), 0);
            done += n;
        }
        EXPECT_EQ(wav_stream_finish(&wav), 0);
        EXPECT_EQ(read_file(streamed), read_file(whole));
        wav_stream_abort(&wav);  // after the finish: does nothing
        EXPECT_EQ(list_dir(dir.path()).size(), 2u);
    }
}

// More than the 32-bit sizes can count is refused before anything is
// written (the count alone is checked: the samples are not read), and giving
// the stream up leaves the file that was there.
TEST(WavStream, AudioBeyondWhatAHeaderHoldsIsRefused) {
    TempDir dir;
    const std::string path = dir.file("long.wav");
    write_file(path, "previous");
    const int16_t s[] = {1, 2, 3};
    WavStream wav;
    ASSERT_EQ(wav_stream_begin(&wav, path.c_str(), 22050), 0);
    EXPECT_EQ(wav_stream_append(&wav, s, 3), 0);
    EXPECT_EQ(wav_stream_append(&wav, s, static_cast<size_t>(WAV_MAX_SAMPLES - 2)), -2);
    EXPECT_EQ(wav.count, 3u);
    // At the edge: as though all but 3 of the most a file holds were written.
    wav.count = WAV_MAX_SAMPLES - 3;
    EXPECT_EQ(wav_stream_append(&wav, s, 3), 0);
    EXPECT_EQ(wav_stream_append(&wav, s, 1), -2);
    wav_stream_abort(&wav);
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"long.wav"});
}

// POSIX file systems limit each name to 255 bytes, not the whole path;
// Windows limits the whole path to 260 characters, so this case is POSIX's.
#if !defined(_WIN32)
// A file name as long as the file system allows (255 bytes) leaves no room
// for a suffix; the file is still written, and nothing else stays behind.
TEST(WavWriter, LongestFileNameIsWritten) {
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".wav";
    const std::string path = dir.file(name);
    const int16_t s[] = {5, -5};
    FdCapture err;
    ASSERT_EQ(wav_write_pcm16(path.c_str(), s, 2, 22050), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_file(path).size(), 48u);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name});
}
#endif  // !_WIN32

// POSIX permissions, file-size limits and mount namespaces: not on Windows.
#if !defined(_WIN32)
// The new file gets what fopen would give it (0666 less the umask), not the
// private mode of a temporary file.
TEST(WavWriter, NewFileFollowsTheUmask) {
    TempDir dir;
    const int16_t s[] = {1};
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        std::remove(dir.file("m.wav").c_str());  // a new file each time
        const mode_t old = umask(mask);
        const int rc = wav_write_pcm16(dir.file("m.wav").c_str(), s, 1, 22050);
        umask(old);
        ASSERT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.file("m.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

// A replaced file keeps its mode, whatever the umask, and its owner and group
// where the process may set them (as root here; otherwise only the mode).
TEST(WavWriter, ReplacedFileKeepsItsModeAndOwner) {
    TempDir dir;
    const std::string path = dir.file("p.wav");
    const int16_t s[] = {1};
    const bool root = geteuid() == 0;
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0666}}) {
        SCOPED_TRACE(mode);
        write_file(path, "secret");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        const mode_t old = umask(022);
        const int rc = wav_write_pcm16(path.c_str(), s, 1, 22050);
        umask(old);
        ASSERT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(read_file(path).size(), 46u);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
    // A set-user-ID bit is not handed on to what replaces the file.
    ASSERT_EQ(chmod(path.c_str(), 04755), 0);
    ASSERT_EQ(wav_write_pcm16(path.c_str(), s, 1, 22050), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

#endif  // !_WIN32

TEST(WavWriter, MissingDirectoryIsReportedAndCreatesNothing) {
    TempDir dir;
    const std::string path = dir.file("no-such-dir/x.wav");
    const int16_t s[] = {1, 2};
    FdCapture err;
    EXPECT_EQ(wav_write_pcm16(path.c_str(), s, 2, 22050), -1);
    EXPECT_EQ(err.text(), "Cannot create WAV file: " + path + "\n");
    EXPECT_FALSE(file_exists(path));
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// A path that names a directory cannot be replaced by the file; the temporary
// file is cleaned up and the directory stays.
TEST(WavWriter, PathThatIsADirectoryIsReported) {
    TempDir dir;
    const std::string path = dir.file("d.wav");
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const int16_t s[] = {1, 2};
    FdCapture err;
    EXPECT_EQ(wav_write_pcm16(path.c_str(), s, 2, 22050), -1);
    EXPECT_EQ(err.text(), "Cannot create WAV file: " + path + "\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"d.wav"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

#if !defined(_WIN32)
TEST(WavWriter, UnwritableDirectoryIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    TempDir dir;
    const std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0555), 0);
    const std::string path = sub + "/x.wav";
    const int16_t s[] = {1};
    FdCapture err;
    EXPECT_EQ(wav_write_pcm16(path.c_str(), s, 1, 22050), -1);
    EXPECT_EQ(err.text(), "Cannot create WAV file: " + path + "\n");
    EXPECT_TRUE(list_dir(sub).empty());
    chmod(sub.c_str(), 0755);
}

// A symbolic link to a regular file is replaced like the file: a link planted
// where the file goes cannot send the samples to another file. A link to a
// device is followed (the FIFO case below).
// A symbolic link is written through, as fopen("wb") writes it, and stays a
// link: replacing it would, as root, replace /dev/stdout itself when the
// standard output is redirected to a file.
TEST(WavWriter, SymbolicLinkIsWrittenThroughAndKept) {
    TempDir dir;
    const std::string target = dir.file("target.wav");
    const std::string link = dir.file("link.wav");
    const std::string dangling = dir.file("dangling.wav");
    write_file(target, "earlier");
    ASSERT_EQ(symlink("target.wav", link.c_str()), 0);
    ASSERT_EQ(symlink("made.wav", dangling.c_str()), 0);
    const int16_t s[] = {5, -5};
    ASSERT_EQ(wav_write_pcm16(link.c_str(), s, 2, 22050), 0);
    ASSERT_EQ(wav_write_pcm16(dangling.c_str(), s, 2, 22050), 0);
    for (const std::string& l : {link, dangling}) {
        struct stat st;
        ASSERT_EQ(lstat(l.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }
    EXPECT_EQ(read_file(target).size(), 48u);
    EXPECT_EQ(read_file(dir.file("made.wav")).size(), 48u);
    EXPECT_EQ(list_dir(dir.path()).size(), 4u);  // no temporary file left
}

// A device or FIFO at the path (/dev/null, /dev/stdout, a pipe), also behind
// a symbolic link, is written in place: renaming a file over it would replace
// the device node or the link itself. A FIFO that nobody reads is refused at
// once rather than holding the call (and a service) for ever.
TEST(WavWriter, FifoIsWrittenInPlace) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.wav");
    const std::string link = dir.file("link.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.wav", link.c_str()), 0);
    const int16_t s[] = {5, -5};
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        {
            FdCapture err;
            EXPECT_EQ(wav_write_pcm16(path.c_str(), s, 2, 22050), -1);
            EXPECT_EQ(err.text(), "Cannot create WAV file: " + path + "\n");
        }
        // With a reader the 48 bytes fit the pipe's buffer.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        FdCapture err;
        EXPECT_EQ(wav_write_pcm16(path.c_str(), s, 2, 22050), 0) << err.text();
        char buf[128];
        EXPECT_EQ(read(reader, buf, sizeof buf), 48);
        close(reader);
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(list_dir(dir.path()).size(), 2u);
}

// A target that cannot seek (a FIFO, a pipe behind /dev/stdout) gets the
// same bytes: the samples wait in a temporary file until the header is known.
TEST(WavStream, TargetThatCannotSeekGetsTheSameBytes) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.wav");
    const std::string whole = dir.file("whole.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<int16_t> samples(30000, -1234);  // more than a pipe holds
    ASSERT_EQ(wav_write_pcm16(whole.c_str(), samples.data(), 30000, 22050), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WavStream wav;
    ASSERT_EQ(wav_stream_begin(&wav, fifo.c_str(), 22050), 0);
    EXPECT_NE(wav.spool, nullptr);
    EXPECT_EQ(wav_stream_append(&wav, samples.data(), 10000), 0);
    EXPECT_EQ(wav_stream_append(&wav, samples.data(), 20000), 0);
    char probe;
    EXPECT_EQ(read(reader, &probe, 1), -1) << "nothing before the header is known";
    std::string got;
    std::thread drain([&] {
        fcntl(reader, F_SETFL, 0);  // blocking from here on
        char buf[65536];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
    });
    EXPECT_EQ(wav_stream_finish(&wav), 0);
    drain.join();
    close(reader);
    EXPECT_EQ(got, read_file(whole));
}

// What a child process did: its exit status (-1 when it did not exit) and
// what it wrote to standard error, through a pipe so that a file-size limit
// in the child cannot cut it short.
struct ChildRun {
    int exit_status;
    std::string err;
};

template <typename Body>
ChildRun run_in_child(Body body) {
    ChildRun run{-1, ""};
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        _exit(body());
    }
    close(err_pipe[1]);
    char buf[512];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) run.err.append(buf, n);
    close(err_pipe[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    return run;
}

// An existing file that may not be written is refused as a plain open for
// writing refuses it: the finished file must not be renamed over it, although
// the directory would allow that. Root may write any file, so as root the call
// runs in a child process under an unprivileged user.
TEST(WavWriter, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string sub = dir.file("open");
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sub.c_str(), 0777), 0);  // whatever the umask
    const std::string path = sub + "/ro.wav";
    const std::string previous = "read-only contents";
    write_file(path, previous);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const ChildRun run = run_in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
        // The case needs a writable directory and a file that is not.
        if (access(sub.c_str(), W_OK | X_OK) != 0 || access(path.c_str(), W_OK) == 0) return 77;
        const int16_t s[] = {1, 2};
        const int rc = wav_write_pcm16(path.c_str(), s, 2, 22050);
        return rc == 0 ? 0 : rc == -1 ? 1 : 2;
    });
    if (run.exit_status == 77) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Cannot create WAV file: " + path + "\n");
    EXPECT_EQ(read_file(path), previous);
    EXPECT_EQ(list_dir(sub), std::vector<std::string>{"ro.wav"});
}

// Under a file-size limit a write fails part-way. The call must say so, leave
// no partial or temporary file, and keep the previous file at the path.
TEST(WavWriter, FailingWriteUnderFileSizeLimit) {
    struct Case {
        rlim_t limit;
        int64_t count;
        bool fits;
    };
    const Case cases[] = {
        {20, 1, false},             // not even the header fits
        {44, 1, false},             // the header fits, the first sample does not
        {1000, 100000, false},      // fails in the middle of the samples
        {44 + 2 * 478, 478, true},  // exactly at the limit: no false alarm
    };
    const std::vector<int16_t> samples(100000, 77);
    const std::string previous = "previous file contents";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TempDir dir;
        const std::string path = dir.file("limited.wav");
        write_file(path, previous);
        const ChildRun run = run_in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
            const int rc = wav_write_pcm16(path.c_str(), samples.data(), c.count, 22050);
            return rc == 0 ? 0 : rc == -1 ? 1 : 2;
        });
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"limited.wav"});
        if (c.fits) {
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file(path).size(), static_cast<size_t>(44 + 2 * c.count));
        } else {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.err, "Cannot write WAV file: " + path + "\n");
            EXPECT_EQ(read_file(path), previous);
        }
    }
}

// A stream whose write fails part-way (a file-size limit) says so at the
// end and leaves the previous file, nothing beside it.
TEST(WavStream, FailingWriteKeepsThePreviousFile) {
    TempDir dir;
    const std::string path = dir.file("limited.wav");
    write_file(path, "previous file contents");
    const std::vector<int16_t> samples(1000, 5);
    const ChildRun run = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{44 + 2 * 1500, 44 + 2 * 1500};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
        WavStream wav;
        if (wav_stream_begin(&wav, path.c_str(), 22050) != 0) return 4;
        wav_stream_append(&wav, samples.data(), 1000);
        wav_stream_append(&wav, samples.data(), 1000);  // beyond the limit
        return wav_stream_finish(&wav) == -1 ? 1 : 0;
    });
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Cannot write WAV file: " + path + "\n");
    EXPECT_EQ(read_file(path), "previous file contents");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"limited.wav"});
}

// A full file system: a 64 KiB tmpfs mounted in a private mount namespace of a
// child process (which needs user namespaces or root; skipped otherwise).
TEST(WavWriter, FullDiskIsReported) {
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string path = mnt + "/full.wav";
    const std::string report_path = dir.file("report.txt");
    const std::vector<int16_t> samples(100000, -5);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const ChildRun run = run_in_child([&] {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Map ourselves so files we create have an owner.
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        } else if (unshare(CLONE_NEWNS) != 0) {
            return 77;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
        // A file that fits goes through, and stays when the next one does not.
        const int small_rc = wav_write_pcm16(path.c_str(), samples.data(), 100, 22050);
        const std::string before = read_file(path);
        const int rc = wav_write_pcm16(path.c_str(), samples.data(), 100000, 22050);
        const std::string after = read_file(path);
        std::string report =
            "small=" + std::to_string(small_rc) + " size=" + std::to_string(before.size()) +
            " rc=" + std::to_string(rc) + " intact=" + (after == before ? "yes" : "no") +
            " files=" + std::to_string(list_dir(mnt).size());
        write_file(report_path, report);
        return 0;
    });
    if (run.exit_status == 77) GTEST_SKIP() << "cannot mount a private tmpfs here";
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(report_path), "small=0 size=244 rc=-1 intact=yes files=1");
    // Only the second write fails, and says so once.
    EXPECT_EQ(run.err, "Cannot write WAV file: " + path + "\n");
}
// Makes openat2 fail with ENOSYS in this process, as an older kernel or a
// container's filter does, so that the step-by-step resolution is the one
// used. False when no filter can be installed here.
bool disable_openat2() {
#if defined(__NR_openat2)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// A file written on a peer's behalf: inside the working directory through no
// symbolic link, and only a regular file or nothing replaced. Planted links
// (to a file, to a directory, dangling, further down) and a FIFO are refused
// before anything is opened, and whatever they point to stays as it was. The
// same with openat2 and with the resolution one component at a time.
TEST(WavWriter, ConfinedWriteRefusesLinksAndSpecialFiles) {
    for (const bool without_openat2 : {false, true}) {
        SCOPED_TRACE(without_openat2 ? "one component at a time" : "openat2");
        TempDir work;
        TempDir outside;
        write_file(outside.file("victim"), "precious");
        ASSERT_EQ(mkdir(work.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink(outside.file("victim").c_str(), work.file("link.wav").c_str()), 0);
        ASSERT_EQ(symlink(outside.file("victim").c_str(), work.file("output.wav").c_str()), 0);
        ASSERT_EQ(symlink(outside.path().c_str(), work.file("linkdir").c_str()), 0);
        ASSERT_EQ(symlink(outside.path().c_str(), work.file("sub/down").c_str()), 0);
        ASSERT_EQ(symlink(outside.file("new").c_str(), work.file("dangling.wav").c_str()), 0);
        ASSERT_EQ(mkfifo(work.file("fifo.wav").c_str(), 0600), 0);
        write_file(work.file("old.wav"), "old");
        const std::string report = work.file("report");
        const ChildRun run = run_in_child([&] {
            if (without_openat2 && !disable_openat2()) return 77;
            if (chdir(work.path().c_str()) != 0) return 2;
            const int16_t s[] = {7};
            std::string out;
            for (const char* name :
                 {"new.wav", "sub/new.wav", "./sub/dot.wav", "old.wav", "link.wav", "output.wav",
                  "linkdir/x.wav", "sub/down/x.wav", "dangling.wav", "fifo.wav", "../x.wav"}) {
                out += std::string(name) + "=" +
                       std::to_string(wav_write_pcm16_confined(name, s, 1, 22050)) + " ";
            }
            write_file(report, out);
            return 0;
        });
        if (run.exit_status == 77) {
            std::printf("no seccomp filter here: the step-by-step resolution is not tried\n");
            continue;
        }
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_file(report),
                  "new.wav=0 sub/new.wav=0 ./sub/dot.wav=0 old.wav=0 link.wav=-1 output.wav=-1 "
                  "linkdir/x.wav=-1 sub/down/x.wav=-1 dangling.wav=-1 fifo.wav=-1 ../x.wav=-1 ");
        EXPECT_EQ(run.err,
                  "Cannot create WAV file: link.wav\nCannot create WAV file: output.wav\n"
                  "Cannot create WAV file: linkdir/x.wav\n"
                  "Cannot create WAV file: sub/down/x.wav\n"
                  "Cannot create WAV file: dangling.wav\n"
                  "Cannot create WAV file: fifo.wav\nCannot create WAV file: ../x.wav\n");
        EXPECT_EQ(read_file(outside.file("victim")), "precious");
        EXPECT_EQ(list_dir(outside.path()), std::vector<std::string>{"victim"});
        EXPECT_EQ(read_file(work.file("old.wav")).size(), 46u);
        struct stat st;
        ASSERT_EQ(lstat(work.file("link.wav").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}
#endif  // !_WIN32
