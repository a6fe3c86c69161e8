// Chunks of a synthesis through an encoder to a sink.
#include "server/audio_stream.h"

namespace {

struct Stream {
    const AudioStreamRequest* request;
    AudioSink sink;
    int sample_rate;
    long long max_samples;
    kelvomar_encoder* encoder = nullptr;
    AudioStreamResult result;
    int encoder_status = KELVOMAR_OK;
};

extern "C" int counted_write(const void* bytes, size_t count, void* user) {
    Stream& st = *static_cast<Stream*>(user);
    if (st.sink.write(bytes, count, st.sink.user) != 0) {
        st.result.sink_refused = true;
        return 1;
    }
    st.result.bytes += static_cast<long long>(count);
    return 0;
}

// True when the sink took the sentence's bytes.
bool flushed(Stream& st) {
    if (st.sink.flush == nullptr || st.sink.flush(st.sink.user) == 0) return true;
    st.result.sink_refused = true;
    return false;
}

int open_encoder(Stream& st) {
    if (st.encoder != nullptr) return KELVOMAR_OK;
    return kelvomar_encoder_new(st.request->format, st.sample_rate, counted_write, &st,
                                &st.encoder);
}

extern "C" int on_chunk(const kelvomar_chunk* chunk, void* user) {
    Stream& st = *static_cast<Stream*>(user);
    if (st.result.samples + static_cast<long long>(chunk->sample_count) > st.max_samples) {
        st.result.too_long = true;
        return 1;
    }
    int status = open_encoder(st);
    if (status == KELVOMAR_OK)
        status = kelvomar_encoder_write(st.encoder, chunk->samples, chunk->sample_count);
    if (status != KELVOMAR_OK) {
        st.encoder_status = status;
        return 1;
    }
    st.result.samples += static_cast<long long>(chunk->sample_count);
    if (st.sink.chunk != nullptr) st.sink.chunk(chunk, st.sink.user);
    return flushed(st) ? 0 : 1;
}

}  // namespace

int audio_stream_format(const char* name, int default_format, int* format, std::string* error) {
    const int f = name[0] == '\0' ? default_format : kelvomar_format_from_name(name);
    if (f >= 0 && kelvomar_format_available(f)) {
        *format = f;
        return 0;
    }
    std::string served;
    for (int i = KELVOMAR_FORMAT_WAV; i <= KELVOMAR_FORMAT_MP3; ++i) {
        if (!kelvomar_format_available(i)) continue;
        served += (served.empty() ? "" : ", ") + std::string(kelvomar_format_name(i));
    }
    *error = (f < 0 ? "format '" + std::string(name) + "' is not one of ours"
                    : "this build cannot encode " + std::string(kelvomar_format_name(f))) +
             "; the formats are: " + served;
    return 400;
}

AudioStreamResult audio_stream_speak(const AudioStreamRequest& request, const AudioSink& sink) {
    Stream st;
    st.request = &request;
    st.sink = sink;
    st.sample_rate = kelvomar_voice_sample_rate(request.voice);
    st.max_samples = static_cast<long long>(request.max_seconds * st.sample_rate);
    // The voice's own call, given the served voices to choose among; params
    // are whole (kelvomar_synth_params_default's) and the voice is never null.
    int status = voice_synthesize_stream(request.voice, request.text.c_str(), request.params,
                                         on_chunk, &st, false, request.choices);
    if (st.encoder_status != KELVOMAR_OK) status = st.encoder_status;
    // A text with nothing to speak still makes a whole, empty stream.
    if (status == KELVOMAR_OK) status = open_encoder(st);
    if (status == KELVOMAR_OK) status = kelvomar_encoder_finish(st.encoder);
    if (status == KELVOMAR_OK && !flushed(st)) status = KELVOMAR_ERR_CANCELLED;
    kelvomar_encoder_free(st.encoder);
    // The encoder calls a refused write a file error: here it is a client gone.
    st.result.status = st.result.sink_refused ? KELVOMAR_ERR_CANCELLED : status;
    return st.result;
}
