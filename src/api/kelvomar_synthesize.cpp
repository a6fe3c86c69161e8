// The native interface's synthesis: its options, the calls on a voice, the
// audio buffer and WAV files from buffers.
#include <cstdlib>
#include <cstring>

#include "api/params.h"
#include "audio/wav_writer.h"
#include "kelvomar.h"
#include "log/status.h"
#include "voice/voice_stream.h"

namespace {

// The host's options merged into the defaults; a status code.
int synth_params(const kelvomar_synth_params* given, kelvomar_synth_params* out) {
    // Fills all of *out, as the merge may copy only part of it, or nothing when given is NULL.
    // This call must stay above the #undef further down: below it, the name reaches the function
    // that sets just the 1.0 fields.
    kelvomar_synth_params_default(out);
    // A NULL given is accepted by the merge, so the message below can read given->struct_size.
    if (!params_merge(given, out))
        return status_fail(KELVOMAR_ERR_ARGUMENT,
                           "synthesis: struct_size %llu is not one of this library's",
                           static_cast<unsigned long long>(given->struct_size));
    return KELVOMAR_OK;
}

// What every call that speaks or reads a text checks first: its pointers,
// then its options, merged into *out. call names it in the detail ("synthesis");
// text_name its text ("text", "phonemes").
int call_start(const char* call, const kelvomar_voice* voice, const char* text_name,
               const char* text, bool has_callback, const kelvomar_synth_params* params,
               kelvomar_synth_params* out) {
    // The detail names the first missing pointer in the order voice, text, callback: with both
    // voice and text NULL it reads "synthesis: voice is NULL".
    if (voice == nullptr || text == nullptr || !has_callback)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "%s: %s is NULL", call,
                           voice == nullptr  ? "voice"
                           : text == nullptr ? text_name
                                             : "the callback");
    return synth_params(params, out);
}

}  // namespace

extern "C" TTS_API void kelvomar_synth_params_init(kelvomar_synth_params* params, size_t size) {
    // A size too small for struct_size itself leaves nothing useful to write, so the struct stays
    // untouched.
    if (params == nullptr || size < sizeof(size_t)) return;
    // A caller with a larger struct gets this library's size recorded: if the struct is 64 bytes
    // here and 80 there, 64 are written and struct_size says 64, which params_merge accepts.
    if (size > sizeof *params) size = sizeof *params;
    // Built whole in a local, then copied up to size, so the assignments to later fields cannot
    // write past the end of a shorter caller struct.
    kelvomar_synth_params d{};
    d.struct_size = size;
    d.speaker = -1;
    d.speaker_name = nullptr;
    d.rate = 1.0f;
    d.noise_scale = -1.0f;
    d.noise_w = -1.0f;
    d.sentence_silence = 0.2f;
    d.volume = 1.0f;
    d.lexicon_path = nullptr;
    d.ssml = 0;
    d.timings = 0;
    std::memcpy(params, &d, size);
}

// The symbol hosts built against the 1.0 header call: their struct ends
// before the fields added since, which must not be written.
#undef kelvomar_synth_params_default
extern "C" TTS_API void kelvomar_synth_params_default(kelvomar_synth_params* params) {
    // The recorded struct_size is the 1.0 one too, so a later merge copies just those fields, and
    // lexicon_path, ssml and timings keep the library's defaults.
    kelvomar_synth_params_init(params, SYNTH_PARAMS_SIZE_1_0);
}

extern "C" TTS_API int kelvomar_synthesize_stream(kelvomar_voice* voice, const char* text,
                                                  const kelvomar_synth_params* params,
                                                  kelvomar_chunk_fn on_chunk, void* user) {
    kelvomar_synth_params p;
    const int status =
        call_start("synthesis", voice, "text", text, on_chunk != nullptr, params, &p);
    // After a failure p may not have been filled, so it must not be used past this point.
    if (status != KELVOMAR_OK) return status;
    return voice_synthesize_stream(voice, text, p, on_chunk, user);
}

extern "C" TTS_API int kelvomar_synthesize_phonemes(kelvomar_voice* voice, const char* phonemes,
                                                    const kelvomar_synth_params* params,
                                                    kelvomar_chunk_fn on_chunk, void* user) {
    kelvomar_synth_params p;
    const int status =
        call_start("synthesis", voice, "phonemes", phonemes, on_chunk != nullptr, params, &p);
    if (status != KELVOMAR_OK) return status;
    // The trailing true is what marks the string as phonemes; otherwise this takes the same path
    // as plain text.
    return voice_synthesize_stream(voice, phonemes, p, on_chunk, user, true);
}

extern "C" TTS_API int kelvomar_phonemize(kelvomar_voice* voice, const char* text,
                                          const kelvomar_synth_params* params,
                                          kelvomar_phonemes_fn fn, void* user) {
    kelvomar_synth_params p;
    const int status = call_start("phonemes", voice, "text", text, fn != nullptr, params, &p);
    if (status != KELVOMAR_OK) return status;
    return voice_phonemize(voice, text, p, fn, user);
}

extern "C" TTS_API int kelvomar_synthesize(kelvomar_voice* voice, const char* text,
                                           const kelvomar_synth_params* params,
                                           kelvomar_audio** out) {
    // Checked ahead of the other arguments so that *out can be cleared before any of them fails.
    if (out == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "synthesis: no result pointer");
    *out = nullptr;
    kelvomar_synth_params p;
    // There is no callback in this call, so true keeps call_start from reporting one as missing.
    const int status = call_start("synthesis", voice, "text", text, true, params, &p);
    if (status != KELVOMAR_OK) return status;
    return voice_synthesize(voice, text, p, out);
}
extern "C" TTS_API void kelvomar_audio_free(kelvomar_audio* audio) {
    if (audio == nullptr) return;
    // The samples go first, as their pointer lives in the struct. Both blocks are released with
    // free, so they must come from malloc or its kin, not from new.
    std::free(audio->samples);
    std::free(audio);
}

extern "C" TTS_API int kelvomar_wav_write(const char* path, const int16_t* samples, size_t count,
                                          int sample_rate) {
    if (path == nullptr || path[0] == '\0')
        return status_fail(KELVOMAR_ERR_ARGUMENT, "WAV file: no path");
    // NULL samples are allowed with a count of 0, which asks for a file without audio.
    if (samples == nullptr && count > 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "WAV file: no samples");
    if (sample_rate <= 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "WAV file: sample rate %d", sample_rate);
    // Checked before the cast to int64_t below, so an oversized count is refused with its real
    // value in the message.
    if (count > WAV_MAX_SAMPLES)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "WAV file: %llu samples do not fit one file",
                           static_cast<unsigned long long>(count));
    // Gives the writer a valid pointer when samples is NULL; count is 0 then, so this value is not
    // part of the audio.
    const int16_t none = 0;
    if (wav_write_pcm16(path, samples != nullptr ? samples : &none, static_cast<int64_t>(count),
                        sample_rate) != 0)
        // The writer logged why already.
        return status_report(KELVOMAR_ERR_FILE, STATUS_NOT_LOGGED, "cannot write WAV file: %s",
                             path);
    return KELVOMAR_OK;
}
