// FLAC through libFLAC's stream encoder, 16-bit mono. Into a target that can
// seek, libFLAC writes the total sample count and MD5 over its STREAMINFO at
// the end; a stream keeps them unknown (0), which decoders accept.
#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <new>

#include "audio/encoder_backend.h"
#include "kelvomar.h"
#include "log/status.h"

namespace {

struct FlacState {
    const ByteSink* sink;
    FLAC__StreamEncoder* encoder;
    uint64_t end;       // bytes appended
    uint64_t position;  // where libFLAC's next write goes (below end after a seek)
    bool sink_failed;
    bool started;
    bool closing;  // libFLAC finishes an unfinished stream as it is deleted: drop it
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t, uint32_t, void* user) {
    auto* s = static_cast<FlacState*>(user);
    if (s->closing) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    const ByteSink* sink = s->sink;
    int failed;
    if (s->position == s->end) {
        failed = sink->append(sink->target, buffer, bytes);
        s->end += bytes;
    } else {
        failed = sink->patch(sink->target, s->position, buffer, bytes);
    }
    s->position += bytes;
    s->end = std::max(s->end, s->position);
    if (failed != 0) {
        s->sink_failed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* user) {
    auto* s = static_cast<FlacState*>(user);
    if (s->sink->patch == nullptr) return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    if (offset > s->end) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    s->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* user) {
    auto* s = static_cast<FlacState*>(user);
    if (s->sink->patch == nullptr) return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
    *offset = s->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

int failed(FlacState* s) {
    if (s->sink_failed) return status_fail(KELVOMAR_ERR_FILE, "encoder: the output refused bytes");
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(s->encoder);
    if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR)
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "FLAC encoder: out of memory");
    return status_fail(KELVOMAR_ERR_FILE, "FLAC encoder: %s",
                       FLAC__StreamEncoderStateString[state]);
}

// Starts libFLAC, which writes the stream's first bytes at once: on the first
// write or the finish, so that making an encoder never calls the host back.
int start(FlacState* s) {
    if (s->started) return KELVOMAR_OK;
    s->started = true;
    const ByteSink* sink = s->sink;
    FLAC__StreamEncoder* e = s->encoder;
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(e, on_write, sink->patch != nullptr ? on_seek : nullptr,
                                         sink->patch != nullptr ? on_tell : nullptr, nullptr, s);
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return KELVOMAR_OK;
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return failed(s);
    return status_fail(KELVOMAR_ERR_FILE, "FLAC encoder: %s",
                       FLAC__StreamEncoderInitStatusString[init]);
}

void close(void* state) {
    auto* s = static_cast<FlacState*>(state);
    if (s == nullptr) return;
    s->closing = true;
    if (s->encoder != nullptr) FLAC__stream_encoder_delete(s->encoder);
    delete s;
}

int open(int sample_rate, const ByteSink* sink, void** state) {
    if (sample_rate > static_cast<int>(FLAC__MAX_SAMPLE_RATE))
        return status_fail(KELVOMAR_ERR_ARGUMENT, "FLAC encoder: sample rate %d above %u",
                           sample_rate, FLAC__MAX_SAMPLE_RATE);
    auto* s =
        new (std::nothrow) FlacState{sink, FLAC__stream_encoder_new(), 0, 0, false, false, false};
    if (s == nullptr || s->encoder == nullptr) {
        close(s);
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "FLAC encoder: out of memory");
    }
    FLAC__StreamEncoder* e = s->encoder;
    FLAC__stream_encoder_set_channels(e, 1);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, static_cast<uint32_t>(sample_rate));
    FLAC__stream_encoder_set_compression_level(e, 5);
    // The subset's frame headers name only some rates; any other is still
    // valid FLAC, outside the subset.
    FLAC__stream_encoder_set_streamable_subset(
        e, FLAC__format_sample_rate_is_subset(static_cast<uint32_t>(sample_rate)));
    *state = s;
    return KELVOMAR_OK;
}

int write(void* state, const int16_t* samples, size_t count) {
    auto* s = static_cast<FlacState*>(state);
    const int started = start(s);
    if (started != KELVOMAR_OK) return started;
    FLAC__int32 block[4096];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof block / sizeof block[0]);
        std::copy(samples + done, samples + done + n, block);
        if (!FLAC__stream_encoder_process_interleaved(s->encoder, block, static_cast<uint32_t>(n)))
            return failed(s);
        done += n;
    }
    return KELVOMAR_OK;
}

int finish(void* state) {
    auto* s = static_cast<FlacState*>(state);
    const int started = start(s);
    if (started != KELVOMAR_OK) return started;
    return FLAC__stream_encoder_finish(s->encoder) ? KELVOMAR_OK : failed(s);
}

}  // namespace

const EncoderBackend ENCODER_FLAC = {open, write, finish, close};
