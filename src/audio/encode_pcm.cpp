// 16-bit little-endian PCM, bare (pcm) or after a RIFF/WAVE header (wav). A
// WAV into a target that can seek carries its true sizes, written over the
// header at the end; a stream carries the placeholder sizes players read as
// "until the end" (wav_fill_stream_header).
#include <algorithm>
#include <new>

#include "audio/encoder_backend.h"
#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "kelvomar.h"
#include "log/status.h"

namespace {

struct PcmState {
    const ByteSink* sink;
    int32_t sample_rate;
    bool header;   // a WAV: the header goes first
    bool started;  // the header has been appended
    uint64_t count;
};

int sink_failed() {
    return status_fail(KELVOMAR_ERR_FILE, "encoder: the output refused bytes");
}

// The header, before the first samples: the sizes are written over at the end
// where the sink can seek, else they stay placeholders.
int start(PcmState* s) {
    if (s->started || !s->header) return KELVOMAR_OK;
    s->started = true;
    unsigned char header[WAV_HEADER_SIZE];
    if (s->sink->patch != nullptr)
        wav_fill_header(header, 0, s->sample_rate);
    else
        wav_fill_stream_header(header, s->sample_rate);
    return s->sink->append(s->sink->target, header, sizeof header) == 0 ? KELVOMAR_OK
                                                                        : sink_failed();
}

int open_with(int sample_rate, const ByteSink* sink, void** state, bool header) {
    // Any positive int fits the header (WAV_MAX_SAMPLE_RATE).
    auto* s = new (std::nothrow) PcmState{sink, sample_rate, header, false, 0};
    if (s == nullptr) return status_fail(KELVOMAR_ERR_NO_MEMORY, "encoder: out of memory");
    *state = s;
    return KELVOMAR_OK;
}

int open_wav(int sample_rate, const ByteSink* sink, void** state) {
    return open_with(sample_rate, sink, state, true);
}

int open_pcm(int sample_rate, const ByteSink* sink, void** state) {
    return open_with(sample_rate, sink, state, false);
}

int write(void* state, const int16_t* samples, size_t count) {
    auto* s = static_cast<PcmState*>(state);
    // Sizes a file's header must hold; a stream's placeholders hold any.
    if (s->header && s->sink->patch != nullptr && count > WAV_MAX_SAMPLES - s->count)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "WAV encoder: a file holds at most %llu samples",
                           static_cast<unsigned long long>(WAV_MAX_SAMPLES));
    const int started = start(s);
    if (started != KELVOMAR_OK) return started;
    unsigned char block[8192];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof block / 2);
        pcm16_to_le_bytes(samples + done, n, block);
        if (s->sink->append(s->sink->target, block, 2 * n) != 0) return sink_failed();
        done += n;
    }
    s->count += count;
    return KELVOMAR_OK;
}

int finish(void* state) {
    auto* s = static_cast<PcmState*>(state);
    const int started = start(s);
    if (started != KELVOMAR_OK || !s->header || s->sink->patch == nullptr) return started;
    unsigned char header[WAV_HEADER_SIZE];
    wav_fill_header(header, static_cast<int64_t>(s->count), s->sample_rate);
    return s->sink->patch(s->sink->target, 0, header, sizeof header) == 0 ? KELVOMAR_OK
                                                                          : sink_failed();
}

void close(void* state) {
    delete static_cast<PcmState*>(state);
}

}  // namespace

const EncoderBackend ENCODER_WAV = {open_wav, write, finish, close};
const EncoderBackend ENCODER_PCM = {open_pcm, write, finish, close};
