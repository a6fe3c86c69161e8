// The native encoder through its public functions: format names, the WAV and
// PCM bytes, a file that appears only whole, the caller's mistakes and a
// write callback that fails.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "kelvomar.h"
#include "test_support.h"

namespace {

// A directory that can't be opened gives an empty set, the same as an empty one. Dot files other
// than "." and ".." are kept, so a hidden temporary left beside the output would show up in the
// comparisons.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// Collects what an encoder hands its callback; refuses from the fail_at'th
// call on (0: never).
struct Collected {
    std::string bytes;
    int calls = 0;
    int fail_at = 0;
};

// The call is counted before it is judged, so calls includes the refused one, whose bytes are not
// kept. With fail_at 2 the first block is appended, the second returns 1 and calls stands at 2.
int collect(const void* bytes, size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    ++c->calls;
    if (c->fail_at != 0 && c->calls >= c->fail_at) return 1;
    c->bytes.append(static_cast<const char*>(bytes), count);
    return 0;
}

// Frees the encoder when the scope ends, also when an ASSERT returns early or the opening failed
// and left null. Declare it after the Collected it writes to: the encoder holds that pointer, and
// locals are destroyed in reverse order.
struct EncoderOwner {
    kelvomar_encoder* encoder = nullptr;
    ~EncoderOwner() { kelvomar_encoder_free(encoder); }
};

// The product wraps to 16 bits, so the samples take both signs: i = 5 gives 39595, stored as
// -25941. As 7919 is odd, no value recurs within 65536 samples, and a lost or shifted sample
// changes the bytes.
std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i * 7919);
    return s;
}

// Low byte first whatever the host's byte order. The cast to uint16_t comes before the shift so
// that no sign bits are drawn in: -2 is 0xFFFE and gives FE, then FF.
std::string le_bytes(const std::vector<int16_t>& s) {
    std::string b;
    for (int16_t v : s) {
        b.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xFF));
        b.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
    }
    return b;
}

std::string header(int64_t count, int rate, bool stream) {
    unsigned char h[WAV_HEADER_SIZE];
    if (stream)
        wav_fill_stream_header(h, rate);
    else
        wav_fill_header(h, count, rate);
    // The length is passed because a WAV header contains zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// Encodes samples in writes of step samples through the callback.
std::string encode_stream(int format, const std::vector<int16_t>& samples, size_t step) {
    Collected out;
    EncoderOwner e;
    EXPECT_EQ(kelvomar_encoder_new(format, 22050, collect, &out, &e.encoder), KELVOMAR_OK);
    // step must not be 0, or the loop never ends. The last write takes what is left: 10000 samples
    // at step 4097 go as 4097, 4097 and 1806. With no samples there is no write at all, only the
    // finish.
    for (size_t i = 0; i < samples.size(); i += step)
        EXPECT_EQ(kelvomar_encoder_write(e.encoder, samples.data() + i,
                                         std::min(step, samples.size() - i)),
                  KELVOMAR_OK);
    // Comes before the bytes are read, since an encoder may hold output back until its finish.
    EXPECT_EQ(kelvomar_encoder_finish(e.encoder), KELVOMAR_OK);
    return out.bytes;
}

}  // namespace

TEST(EncoderFormats, NamesAndMimeTypes) {
    struct Case {
        const char* name;
        int format;
    };
    // Case is ignored and "ogg" is a second name for Opus, but the whole name has to match: a
    // prefix, a longer word or a trailing space gives -1.
    const Case cases[] = {
        {"wav", KELVOMAR_FORMAT_WAV},
        {"WAV", KELVOMAR_FORMAT_WAV},
        {"pcm", KELVOMAR_FORMAT_PCM},
        {"Flac", KELVOMAR_FORMAT_FLAC},
        {"opus", KELVOMAR_FORMAT_OPUS},
        {"ogg", KELVOMAR_FORMAT_OPUS},
        {"OGG", KELVOMAR_FORMAT_OPUS},
        {"mp3", KELVOMAR_FORMAT_MP3},
        {"", -1},
        {"wave", -1},
        {"mp", -1},
        {"mp3 ", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(kelvomar_format_from_name(c.name), c.format) << c.name;
    EXPECT_EQ(kelvomar_format_from_name(nullptr), -1);

    // Indexed by the format's value, so the order has to follow the constants. A format added at
    // the end needs an entry here, and the 5 tested below as unknown would have to move.
    const char* mime[] = {"audio/wav", "audio/pcm", "audio/flac", "audio/ogg", "audio/mpeg"};
    for (int f = KELVOMAR_FORMAT_WAV; f <= KELVOMAR_FORMAT_MP3; ++f) {
        EXPECT_EQ(kelvomar_format_from_name(kelvomar_format_name(f)), f);
        EXPECT_STREQ(kelvomar_format_mime_type(f), mime[f]);
    }
    // -1 and 5 lie just outside the range. An unknown format gives an empty string, not null, so a
    // caller may print the result.
    for (int f : {-1, 5, 1000}) {
        EXPECT_STREQ(kelvomar_format_name(f), "");
        EXPECT_STREQ(kelvomar_format_mime_type(f), "");
        EXPECT_EQ(kelvomar_format_available(f), 0);
    }
    EXPECT_EQ(kelvomar_format_available(KELVOMAR_FORMAT_WAV), 1);
    EXPECT_EQ(kelvomar_format_available(KELVOMAR_FORMAT_PCM), 1);
#if defined(__linux__)
    // A Linux build, x86-64 or arm64, has every format (scripts/setup.sh
    // installs their libraries; CMake refuses to configure without them).
    for (int f = KELVOMAR_FORMAT_FLAC; f <= KELVOMAR_FORMAT_MP3; ++f)
        EXPECT_EQ(kelvomar_format_available(f), 1) << kelvomar_format_name(f);
#endif
}

// A stream of WAV carries the placeholder sizes, PCM the bare samples; how
// the samples are cut into writes changes no byte.
TEST(Encoder, WavAndPcmStreamsByteForByte) {
    const std::vector<int16_t> samples = ramp(10000);
    for (size_t step : {size_t{10000}, size_t{4097}, size_t{1}}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(encode_stream(KELVOMAR_FORMAT_WAV, samples, step),
                  header(0, 22050, true) + le_bytes(samples));
        EXPECT_EQ(encode_stream(KELVOMAR_FORMAT_PCM, samples, step), le_bytes(samples));
    }
    // Without a single write the header still has to be out by the finish, while PCM has nothing
    // to send.
    EXPECT_EQ(encode_stream(KELVOMAR_FORMAT_WAV, {}, 1), header(0, 22050, true));
    EXPECT_EQ(encode_stream(KELVOMAR_FORMAT_PCM, {}, 1), "");
}

// A WAV file carries its true sizes: the same bytes kelvomar_wav_write makes.
// It appears only at the finish, replacing the old file; given up, it leaves
// the old one and nothing beside it.
TEST(Encoder, WavFileAppearsWholeWithItsTrueSizes) {
    // 70001 samples make 140002 bytes, more than 16 bits can count, so the size fields are tested
    // beyond their low two bytes.
    for (size_t n : {size_t{0}, size_t{1}, size_t{70001}}) {
        SCOPED_TRACE(n);
        TempDir dir;
        const std::string path = dir.file("out.wav"), expected = dir.file("expected.wav");
        const std::vector<int16_t> samples = ramp(n);
        ASSERT_EQ(kelvomar_wav_write(expected.c_str(), samples.data(), n, 16000), KELVOMAR_OK);
        // Old content is put there before the opening, so that the read ahead of the finish shows
        // that neither the opening nor the writes touched the path.
        write_file(path, "old");
        EncoderOwner e;
        ASSERT_EQ(kelvomar_encoder_open_file(KELVOMAR_FORMAT_WAV, 16000, path.c_str(), &e.encoder),
                  KELVOMAR_OK);
        for (size_t i = 0; i < n; i += 1000)
            ASSERT_EQ(kelvomar_encoder_write(e.encoder, samples.data() + i,
                                             std::min<size_t>(1000, n - i)),
                      KELVOMAR_OK);
        EXPECT_EQ(read_file(path), "old");
        ASSERT_EQ(kelvomar_encoder_finish(e.encoder), KELVOMAR_OK);
        EXPECT_EQ(read_file(path), read_file(expected));
        // The whole listing is compared, so a leftover temporary is caught whatever its name.
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.wav", "expected.wav"}));
        EXPECT_EQ(kelvomar_encoder_finish(e.encoder), KELVOMAR_ERR_ARGUMENT);
        EXPECT_STREQ(kelvomar_last_error(), "encoder: already finished");
    }
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        TempDir dir;
        const std::string path = dir.file("out.wav");
        if (existing) write_file(path, "old");
        // A bare pointer, not an EncoderOwner: freeing without a finish is itself the step tested,
        // and has to happen before the directory is listed.
        kelvomar_encoder* e = nullptr;
        ASSERT_EQ(kelvomar_encoder_open_file(KELVOMAR_FORMAT_PCM, 16000, path.c_str(), &e),
                  KELVOMAR_OK);
        const std::vector<int16_t> samples = ramp(5000);
        ASSERT_EQ(kelvomar_encoder_write(e, samples.data(), samples.size()), KELVOMAR_OK);
        kelvomar_encoder_free(e);
        EXPECT_EQ(entries(dir.path()),
                  existing ? std::set<std::string>{"out.wav"} : std::set<std::string>{});
        if (existing) {
            EXPECT_EQ(read_file(path), "old");
        }
    }
}

TEST(Encoder, RefusesTheCallersMistakes) {
    TempDir dir;
    Collected out;
    // Any address that is not null will do: it lets the loop see that a refused opening sets the
    // pointer to null. It is no encoder and must never be written to or freed; the loop restores
    // it for each case.
    kelvomar_encoder* e = reinterpret_cast<kelvomar_encoder*>(&out);
    struct Case {
        int format, rate;
        kelvomar_write_fn write;
        int status;
        const char* detail;
    };
    // Each case has one wrong argument, so the message tells which check refused it.
    const Case cases[] = {
        {-1, 22050, collect, KELVOMAR_ERR_ARGUMENT, "encoder: unknown format -1"},
        {5, 22050, collect, KELVOMAR_ERR_ARGUMENT, "encoder: unknown format 5"},
        {KELVOMAR_FORMAT_WAV, 0, collect, KELVOMAR_ERR_ARGUMENT, "encoder: sample rate 0"},
        {KELVOMAR_FORMAT_PCM, -8000, collect, KELVOMAR_ERR_ARGUMENT, "encoder: sample rate -8000"},
        {KELVOMAR_FORMAT_WAV, 22050, nullptr, KELVOMAR_ERR_ARGUMENT, "encoder: no write callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(kelvomar_encoder_new(c.format, c.rate, c.write, &out, &e), c.status);
        EXPECT_EQ(e, nullptr);
        EXPECT_STREQ(kelvomar_last_error(), c.detail);
        e = reinterpret_cast<kelvomar_encoder*>(&out);
    }
    EXPECT_EQ(kelvomar_encoder_new(KELVOMAR_FORMAT_WAV, 22050, collect, &out, nullptr),
              KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_encoder_open_file(KELVOMAR_FORMAT_WAV, 22050, "", &e),
              KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_encoder_open_file(KELVOMAR_FORMAT_WAV, 22050, nullptr, &e),
              KELVOMAR_ERR_ARGUMENT);
    // A missing directory is a file error, not an argument error, and the message carries the path
    // as it was given.
    EXPECT_EQ(kelvomar_encoder_open_file(KELVOMAR_FORMAT_WAV, 22050,
                                         dir.file("no/such/dir.wav").c_str(), &e),
              KELVOMAR_ERR_FILE);
    EXPECT_EQ(kelvomar_last_error(), "cannot create file: " + dir.file("no/such/dir.wav"));
    EXPECT_EQ(kelvomar_encoder_write(nullptr, nullptr, 0), KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_encoder_finish(nullptr), KELVOMAR_ERR_ARGUMENT);
    kelvomar_encoder_free(nullptr);

    EncoderOwner owner;
    ASSERT_EQ(kelvomar_encoder_new(KELVOMAR_FORMAT_PCM, 22050, collect, &out, &owner.encoder),
              KELVOMAR_OK);
    // Null samples are refused only with a count: the same null with 0 passes below.
    EXPECT_EQ(kelvomar_encoder_write(owner.encoder, nullptr, 3), KELVOMAR_ERR_ARGUMENT);
    EXPECT_STREQ(kelvomar_last_error(), "encoder: no samples");
    // A refused argument wrote nothing and ends nothing.
    EXPECT_EQ(kelvomar_encoder_write(owner.encoder, nullptr, 0), KELVOMAR_OK);
    EXPECT_EQ(kelvomar_encoder_finish(owner.encoder), KELVOMAR_OK);
    // PCM is used because it has no header: an empty WAV stream would have called back. The count
    // also covers the refused openings above, which share this collector.
    EXPECT_EQ(out.calls, 0);
}

// A callback that refuses bytes fails that call with KELVOMAR_ERR_FILE and
// every later one; no byte is handed on after it, in every format.
TEST(Encoder, AFailingCallbackEndsTheStream) {
    const std::vector<int16_t> samples = ramp(9000);
    for (int format = KELVOMAR_FORMAT_WAV; format <= KELVOMAR_FORMAT_MP3; ++format) {
        if (!kelvomar_format_available(format)) continue;
        // 1 refuses the very first bytes, 2 lets one block through and fails in midstream.
        for (int fail_at : {1, 2}) {
            SCOPED_TRACE(std::string(kelvomar_format_name(format)) + " " + std::to_string(fail_at));
            Collected out;
            out.fail_at = fail_at;
            EncoderOwner e;
            // Succeeds even when the first call is to be refused, so the refusal is reported by a
            // write or the finish, not by the opening.
            ASSERT_EQ(kelvomar_encoder_new(format, 22050, collect, &out, &e.encoder), KELVOMAR_OK);
            int status = KELVOMAR_OK;
            // An encoder may buffer several writes before it calls back, so the loop goes on until
            // one fails, and the finish takes its turn if none did.
            for (int i = 0; i < 10 && status == KELVOMAR_OK; ++i)
                status = kelvomar_encoder_write(e.encoder, samples.data(), samples.size());
            if (status == KELVOMAR_OK) status = kelvomar_encoder_finish(e.encoder);
            EXPECT_EQ(status, KELVOMAR_ERR_FILE);
            EXPECT_STREQ(kelvomar_last_error(), "encoder: the output refused bytes");
            const int calls = out.calls;
            EXPECT_EQ(calls, fail_at);
            // Even one sample, and then the finish, report the file error again, not the argument
            // error that a second finish gives after a good one.
            EXPECT_EQ(kelvomar_encoder_write(e.encoder, samples.data(), 1), KELVOMAR_ERR_FILE);
            EXPECT_EQ(kelvomar_encoder_finish(e.encoder), KELVOMAR_ERR_FILE);
            EXPECT_EQ(out.calls, calls);
        }
    }
}
