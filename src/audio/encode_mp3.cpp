// MP3 through libmp3lame, mono at a constant 64 kbit/s (ample for speech,
// and a stream's duration can be read from any frame). LAME picks the MPEG
// rate nearest the input's and resamples itself. Into a target that can
// seek, the first frame is an Info tag written at the end with the frame
// count, encoder delay and padding, so decoders cut the stream to the
// input's exact length; a stream has no such frame.
#include <lame.h>

#include <algorithm>
#include <new>

#include "audio/encoder_backend.h"
#include "kelvomar.h"
#include "log/status.h"

namespace {

constexpr int MP3_BITRATE_KBPS = 64;
// Output samples one call may make; LAME's rule for the worst case of n
// samples is 1.25 n + 7200 bytes.
constexpr size_t MP3_BLOCK_SAMPLES = 4096;
constexpr size_t MP3_BUFFER_BYTES = MP3_BLOCK_SAMPLES * 5 / 4 + 7200;

struct Mp3State {
    const ByteSink* sink;
    lame_t lame;
    size_t block;  // input samples per call: MP3_BLOCK_SAMPLES at the output rate
    unsigned char buffer[MP3_BUFFER_BYTES];
};

int out_of_memory() {
    return status_fail(KELVOMAR_ERR_NO_MEMORY, "MP3 encoder: out of memory");
}

int hand_on(Mp3State* s, int bytes) {
    if (bytes < 0) {
        return bytes == -2 ? out_of_memory()
                           : status_fail(KELVOMAR_ERR_FILE, "MP3 encoder: error %d", bytes);
    }
    if (bytes > 0 && s->sink->append(s->sink->target, s->buffer, static_cast<size_t>(bytes)) != 0)
        return status_fail(KELVOMAR_ERR_FILE, "encoder: the output refused bytes");
    return KELVOMAR_OK;
}

void close(void* state) {
    auto* s = static_cast<Mp3State*>(state);
    if (s == nullptr) return;
    if (s->lame != nullptr) lame_close(s->lame);
    delete s;
}

int open(int sample_rate, const ByteSink* sink, void** state) {
    auto* s = new (std::nothrow) Mp3State{sink, lame_init(), 0, {}};
    if (s == nullptr || s->lame == nullptr) {
        close(s);
        return out_of_memory();
    }
    lame_t l = s->lame;
    lame_set_in_samplerate(l, sample_rate);
    lame_set_num_channels(l, 1);
    lame_set_mode(l, MONO);
    lame_set_VBR(l, vbr_off);
    lame_set_brate(l, MP3_BITRATE_KBPS);
    lame_set_bWriteVbrTag(l, sink->patch != nullptr ? 1 : 0);
    if (lame_init_params(l) < 0) {
        close(s);
        return status_fail(KELVOMAR_ERR_ARGUMENT, "MP3 encoder: cannot encode at %d Hz",
                           sample_rate);
    }
    const int out_rate = lame_get_out_samplerate(l);
    s->block = std::max<size_t>(
        1, static_cast<size_t>(static_cast<double>(MP3_BLOCK_SAMPLES) * sample_rate / out_rate));
    *state = s;
    return KELVOMAR_OK;
}

int write(void* state, const int16_t* samples, size_t count) {
    auto* s = static_cast<Mp3State*>(state);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, s->block);
        // Mono: LAME reads the first channel's buffer only.
        const int bytes = lame_encode_buffer(s->lame, samples + done, nullptr, static_cast<int>(n),
                                             s->buffer, static_cast<int>(sizeof s->buffer));
        const int handed = hand_on(s, bytes);
        if (handed != KELVOMAR_OK) return handed;
        done += n;
    }
    return KELVOMAR_OK;
}

int finish(void* state) {
    auto* s = static_cast<Mp3State*>(state);
    const int flushed =
        hand_on(s, lame_encode_flush(s->lame, s->buffer, static_cast<int>(sizeof s->buffer)));
    if (flushed != KELVOMAR_OK || s->sink->patch == nullptr) return flushed;
    const size_t tag = lame_get_lametag_frame(s->lame, s->buffer, sizeof s->buffer);
    if (tag == 0 || tag > sizeof s->buffer) return KELVOMAR_OK;
    return s->sink->patch(s->sink->target, 0, s->buffer, tag) == 0
               ? KELVOMAR_OK
               : status_fail(KELVOMAR_ERR_FILE, "encoder: the output refused bytes");
}

}  // namespace

const EncoderBackend ENCODER_MP3 = {open, write, finish, close};
