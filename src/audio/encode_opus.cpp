// Opus in Ogg through libopusenc, which resamples any input rate to Opus's
// 48 kHz itself (its built-in resampler) and ends the stream at the input's
// exact length (the last page's granule position).
#include <opus/opusenc.h>

#include <algorithm>
#include <climits>
#include <new>

#include "audio/encoder_backend.h"
#include "kelvomar.h"
#include "log/status.h"

namespace {

// Pages go out at least every 0.2 s of audio, so a stream is heard soon
// after each chunk rather than after libopusenc's default second.
constexpr int OPUS_MUXING_DELAY_SAMPLES = 48000 / 5;
// libopusenc's resampler takes up to this rate.
constexpr int OPUS_MAX_INPUT_RATE = 768000;

struct OpusState {
    const ByteSink* sink;
    OggOpusEnc* encoder;
    bool any_samples;
    bool sink_failed;
    bool closing;  // the encoder may flush as it is destroyed: drop it
};

int on_write(void* user, const unsigned char* bytes, opus_int32 length) {
    auto* s = static_cast<OpusState*>(user);
    if (s->closing || s->sink_failed) return 1;
    if (s->sink->append(s->sink->target, bytes, static_cast<size_t>(length)) != 0) {
        s->sink_failed = true;
        return 1;
    }
    return 0;
}

int on_close(void*) {
    return 0;
}

int failed(OpusState* s, int error) {
    if (s->sink_failed) return status_fail(KELVOMAR_ERR_FILE, "encoder: the output refused bytes");
    if (error == OPE_ALLOC_FAIL)
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "Opus encoder: out of memory");
    return status_fail(KELVOMAR_ERR_FILE, "Opus encoder: %s", ope_strerror(error));
}

void close(void* state) {
    auto* s = static_cast<OpusState*>(state);
    if (s == nullptr) return;
    s->closing = true;
    if (s->encoder != nullptr) ope_encoder_destroy(s->encoder);
    delete s;
}

int open(int sample_rate, const ByteSink* sink, void** state) {
    if (sample_rate > OPUS_MAX_INPUT_RATE)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "Opus encoder: sample rate %d above %d",
                           sample_rate, OPUS_MAX_INPUT_RATE);
    auto* s = new (std::nothrow) OpusState{sink, nullptr, false, false, false};
    OggOpusComments* comments = ope_comments_create();
    if (s == nullptr || comments == nullptr) {
        close(s);
        ope_comments_destroy(comments);
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "Opus encoder: out of memory");
    }
    const OpusEncCallbacks callbacks = {on_write, on_close};
    int error = OPE_OK;
    s->encoder = ope_encoder_create_callbacks(&callbacks, s, comments, sample_rate, 1, 0, &error);
    ope_comments_destroy(comments);  // the encoder keeps its own copy
    if (s->encoder == nullptr) {
        close(s);
        return error == OPE_ALLOC_FAIL
                   ? status_fail(KELVOMAR_ERR_NO_MEMORY, "Opus encoder: out of memory")
                   : status_fail(KELVOMAR_ERR_ARGUMENT, "Opus encoder: %s", ope_strerror(error));
    }
    ope_encoder_ctl(s->encoder, OPE_SET_MUXING_DELAY(OPUS_MUXING_DELAY_SAMPLES));
    *state = s;
    return KELVOMAR_OK;
}

int write(void* state, const int16_t* samples, size_t count) {
    auto* s = static_cast<OpusState*>(state);
    s->any_samples = s->any_samples || count > 0;
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, static_cast<size_t>(INT_MAX / 2));
        const int error = ope_encoder_write(s->encoder, samples + done, static_cast<int>(n));
        if (error != OPE_OK || s->sink_failed) return failed(s, error);
        done += n;
    }
    return KELVOMAR_OK;
}

int finish(void* state) {
    auto* s = static_cast<OpusState*>(state);
    // libopusenc 0.2.1 cannot end a stream it was given no audio for (its
    // drain asserts): an empty stream holds one silent sample.
    const int16_t silence = 0;
    if (!s->any_samples) {
        const int wrote = write(s, &silence, 1);
        if (wrote != KELVOMAR_OK) return wrote;
    }
    const int error = ope_encoder_drain(s->encoder);
    return error == OPE_OK && !s->sink_failed ? KELVOMAR_OK : failed(s, error);
}

}  // namespace

const EncoderBackend ENCODER_OPUS = {open, write, finish, close};
