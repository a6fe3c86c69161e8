// A text spoken with a voice sentence by sentence, into chunks for a
// callback or into one buffer.
#include "voice/voice_stream.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio/pcm16.h"
#include "audio/stream_gain.h"
#include "engine/synthesis.h"
#include "log/log.h"
#include "log/status.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/sentence_phonemes.h"
#include "phonemes/sentences.h"

namespace {

// The options of one call, checked, with the voice's defaults filled in.
struct SynthSettings {
    float scales[3];
    int64_t speaker;
    bool with_speaker;
    size_t silence_samples;
    float volume;
};

int synth_settings(const kelvomar_voice* voice, const kelvomar_synth_params& p,
                   SynthSettings* out) {
    const VoiceConfig& config = voice->config;
    if (!(p.rate >= KELVOMAR_RATE_MIN && p.rate <= KELVOMAR_RATE_MAX))
        return status_fail(KELVOMAR_ERR_ARGUMENT, "synthesis: rate %g is not %g to %g",
                           static_cast<double>(p.rate), static_cast<double>(KELVOMAR_RATE_MIN),
                           static_cast<double>(KELVOMAR_RATE_MAX));
    if (!(p.sentence_silence >= 0.0f && p.sentence_silence <= KELVOMAR_SENTENCE_SILENCE_MAX))
        return status_fail(KELVOMAR_ERR_ARGUMENT, "synthesis: sentence silence %g s is not 0 to %g",
                           static_cast<double>(p.sentence_silence),
                           static_cast<double>(KELVOMAR_SENTENCE_SILENCE_MAX));
    if (!(p.volume >= 0.0f && p.volume <= KELVOMAR_VOLUME_MAX))
        return status_fail(KELVOMAR_ERR_ARGUMENT, "synthesis: volume %g is not 0 to %g",
                           static_cast<double>(p.volume), static_cast<double>(KELVOMAR_VOLUME_MAX));
    // Below 0 is the voice's own; the width draws the durations, so it too
    // bounds the length of the audio.
    const struct {
        const char* name;
        float value;
    } noises[] = {{"noise scale", p.noise_scale}, {"noise width", p.noise_w}};
    for (const auto& n : noises) {
        if (std::isnan(n.value) || std::isinf(n.value) || n.value > KELVOMAR_NOISE_MAX)
            return status_fail(KELVOMAR_ERR_ARGUMENT,
                               "synthesis: %s %g is not at most %g (below 0: the voice's own)",
                               n.name, static_cast<double>(n.value),
                               static_cast<double>(KELVOMAR_NOISE_MAX));
    }
    out->scales[0] = p.noise_scale < 0.0f ? config.noise_scale : p.noise_scale;
    out->scales[1] = config.length_scale / p.rate;
    out->scales[2] = p.noise_w < 0.0f ? config.noise_w : p.noise_w;
    out->volume = p.volume;
    out->silence_samples = static_cast<size_t>(
        std::lround(static_cast<double>(p.sentence_silence) * config.sample_rate));

    int speaker = p.speaker;
    if (p.speaker_name != nullptr) {
        speaker = voice_speaker_id(*voice, p.speaker_name);
        if (speaker < 0)
            return status_fail(KELVOMAR_ERR_SPEAKER, "unknown speaker: %s", p.speaker_name);
    }
    if (speaker < -1)
        return status_fail(KELVOMAR_ERR_SPEAKER, "speaker %d is not a speaker number", speaker);
    if (speaker == -1) {
        // A model that requires a speaker gets the first one.
        out->with_speaker = voice->model_needs_sid;
        out->speaker = 0;
        return KELVOMAR_OK;
    }
    if (voice->speakers_declared && speaker >= voice_speaker_count(*voice))
        return status_fail(KELVOMAR_ERR_SPEAKER, "speaker %d is not one of the voice's %d", speaker,
                           voice_speaker_count(*voice));
    if (!voice->model_takes_sid && speaker > 0)
        return status_fail(KELVOMAR_ERR_SPEAKER, "speaker %d: the voice has one speaker", speaker);
    out->with_speaker = voice->model_takes_sid;
    out->speaker = speaker;
    return KELVOMAR_OK;
}

// A sentence whose audio grows beyond this many samples (about 48 s at
// 22050 Hz) is handed on in parts of about this size, so that a text without
// sentence ends (yes hello) is never held whole.
constexpr size_t SENTENCE_PART_SAMPLES = size_t{1} << 20;

// Where one call stands: what it hands on, and how loud.
struct StreamState {
    kelvomar_voice* voice;
    const SynthSettings* settings;
    kelvomar_chunk_fn on_chunk;
    void* user;
    StreamGain gain;
    std::vector<int16_t> samples;
    const SentenceRules* rules;  // the voice's language's
};

// Scales a part of a sentence and hands it on, its silence after the last
// part. The chunk's index, count, span and split_parts are the caller's.
int emit_part(StreamState* st, kelvomar_chunk chunk, const std::vector<float>& wave,
              bool sentence_end) {
    const int64_t speech = static_cast<int64_t>(wave.size());
    const bool last = sentence_end && chunk.is_last;
    // A sentence without speech leaves the gain to the next one.
    const float g =
        speech > 0 ? stream_gain_next(&st->gain, pcm16_find_peak(wave.data(), speech)) : 0.0f;
    st->samples.assign(wave.size() + (sentence_end && !last ? st->settings->silence_samples : 0),
                       0);
    pcm16_scale(wave.data(), speech, g * st->settings->volume, st->samples.data());
    chunk.samples = st->samples.data();
    chunk.sample_count = st->samples.size();
    chunk.is_last = last ? 1 : 0;
    // A stop the host asked for is no error. The sentence of the refused
    // chunk is not counted as taken.
    if (st->on_chunk(&chunk, st->user) != 0)
        return status_report(KELVOMAR_ERR_CANCELLED, KELVOMAR_LOG_INFO,
                             "synthesis stopped by the host after %d of %d sentences",
                             chunk.sentence_index, chunk.sentence_count);
    return KELVOMAR_OK;
}

// Speaks one piece of a sentence: phonemes, the model runs it needs, handed
// on whole, or in parts when it is very long. sentence_end: the sentence's
// last piece, which its silence follows.
int speak_piece(StreamState* st, const char* text, const TextSpan& span, kelvomar_chunk chunk,
                bool sentence_end) {
    kelvomar_voice* voice = st->voice;
    SentencePhonemes phonemes;
    if (sentence_phonemize(voice->config.voice, text + span.offset, span.length, &phonemes,
                           st->rules) != 0)
        return status_fail(KELVOMAR_ERR_ESPEAK, "espeak-ng cannot phonemize in voice %s",
                           voice->config.voice);
    const std::vector<std::vector<int64_t>> runs =
        sentence_id_runs(phonemes, voice->config, MAX_PHONEME_IDS);
    if (chunk.split_parts == 0 && runs.size() > 1)
        chunk.split_parts = static_cast<int>(runs.size());
    const int64_t speaker = st->settings->with_speaker ? st->settings->speaker : -1;
    std::vector<float> wave;
    int64_t speech = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::vector<int64_t>& ids = runs[r];
        SynthesisWaveform output;
        SynthesisError error;
        if (synthesis_run_model(*voice, ids.data(), static_cast<int>(ids.size()),
                                st->settings->scales, speaker, &output, &error) != 0) {
            switch (error.kind) {
                case SynthesisFailure::Output:
                    return status_fail(KELVOMAR_ERR_OUTPUT, "%s", error.detail.c_str());
                case SynthesisFailure::Memory:
                    return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
                default:
                    return status_fail(KELVOMAR_ERR_INFERENCE, "model run failed: %s",
                                       error.detail.c_str());
            }
        }
        wave.insert(wave.end(), output.samples, output.samples + output.count);
        speech += output.count;
        if (wave.size() >= SENTENCE_PART_SAMPLES && r + 1 < runs.size()) {
            const int status = emit_part(st, chunk, wave, false);
            if (status != KELVOMAR_OK) return status;
            wave.clear();
        }
    }
    log_line(KELVOMAR_LOG_INFO, "Sentence %d of %d: %lld samples\n", chunk.sentence_index + 1,
             chunk.sentence_count, static_cast<long long>(speech));
    return emit_part(st, chunk, wave, sentence_end);
}

// Speaks one sentence, cut into pieces first when it is too long to
// phonemize in one go: each piece's chunk carries the piece's span.
int speak_sentence(StreamState* st, const char* text, const TextSpan& span, kelvomar_chunk chunk) {
    const std::vector<TextSpan> pieces = sentence_pieces(text, span);
    if (pieces.size() > 1) chunk.split_parts = static_cast<int>(pieces.size());
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (pieces.size() > 1) {
            chunk.text_offset = pieces[p].offset;
            chunk.text_length = pieces[p].length;
        }
        const int status = speak_piece(st, text, pieces[p], chunk, p + 1 == pieces.size());
        if (status != KELVOMAR_OK) return status;
    }
    return KELVOMAR_OK;
}

int synthesize_stream(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                      kelvomar_chunk_fn on_chunk, void* user) {
    SynthSettings settings{};
    const int status = synth_settings(voice, params, &settings);
    if (status != KELVOMAR_OK) return status;

    const SentenceRules* rules = sentence_rules_for(kelvomar_voice_language(voice));
    const std::vector<TextSpan> sentences = sentence_split(text, std::strlen(text), rules);
    const int count = static_cast<int>(sentences.size());
    StreamState st{voice, &settings, on_chunk, user, StreamGain{}, {}, rules};
    for (int i = 0; i < count; ++i) {
        const TextSpan& span = sentences[static_cast<size_t>(i)];
        kelvomar_chunk chunk{};
        chunk.sample_rate = voice->config.sample_rate;
        chunk.sentence_index = i;
        chunk.sentence_count = count;
        chunk.text_offset = span.offset;
        chunk.text_length = span.length;
        chunk.is_last = i + 1 == count ? 1 : 0;
        const int spoken = speak_sentence(&st, text, span, chunk);
        if (spoken != KELVOMAR_OK) return spoken;
    }
    return KELVOMAR_OK;
}

struct AudioCollector {
    std::vector<int16_t> samples;
    int sentences = 0;
    int split = 0;
    int last_split = -1;  // a long sentence comes in several chunks: count it once
    bool out_of_memory = false;
};

int collect_chunk(const kelvomar_chunk* chunk, void* user) {
    auto* c = static_cast<AudioCollector*>(user);
    try {
        c->samples.insert(c->samples.end(), chunk->samples, chunk->samples + chunk->sample_count);
    } catch (const std::bad_alloc&) {
        c->out_of_memory = true;
        return 1;
    }
    c->sentences = chunk->sentence_count;
    if (chunk->split_parts > 0 && chunk->sentence_index != c->last_split) {
        c->split++;
        c->last_split = chunk->sentence_index;
    }
    return 0;
}

}  // namespace

int voice_synthesize_stream(kelvomar_voice* voice, const char* text,
                            const kelvomar_synth_params& params, kelvomar_chunk_fn on_chunk,
                            void* user) {
    try {
        return synthesize_stream(voice, text, params, on_chunk, user);
    } catch (const std::bad_alloc&) {
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
    }
}

int voice_synthesize(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                     kelvomar_audio** out) {
    AudioCollector collector;
    int status = voice_synthesize_stream(voice, text, params, collect_chunk, &collector);
    if (collector.out_of_memory)
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
    if (status != KELVOMAR_OK) return status;

    auto* audio = static_cast<kelvomar_audio*>(std::calloc(1, sizeof(kelvomar_audio)));
    const size_t n = collector.samples.size();
    int16_t* samples = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * (n > 0 ? n : 1)));
    if (audio == nullptr || samples == nullptr) {
        std::free(audio);
        std::free(samples);
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
    }
    if (n > 0) std::memcpy(samples, collector.samples.data(), sizeof(int16_t) * n);
    audio->samples = samples;
    audio->sample_count = n;
    audio->sample_rate = voice->config.sample_rate;
    audio->sentence_count = collector.sentences;
    audio->split_sentences = collector.split;
    *out = audio;
    return KELVOMAR_OK;
}
