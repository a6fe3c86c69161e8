// A text spoken with a voice sentence by sentence, into chunks for a
// callback or into one buffer.
#include "voice/voice_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio/pcm16.h"
#include "audio/stream_gain.h"
#include "base/utf8.h"
#include "lexicon/lexicon_file.h"
#include "log/log.h"
#include "log/status.h"
#include "markup/markup.h"
#include "markup/speech_plan.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/sentence_phonemes.h"
#include "phonemes/sentences.h"
#include "timing/sentence_timings.h"
#include "voice/heap_return.h"
#include "voice/synthesis.h"

namespace {

// The options of one call, checked, with the voice's defaults filled in.
struct SynthSettings {
    float scales[3];
    int64_t speaker;
    bool with_speaker;
    size_t silence_samples;
    float volume;
    float rate;
    int timings;  // KELVOMAR_TIMINGS_* the call asks for and the voice can give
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
    const int known = KELVOMAR_TIMINGS_WORDS | KELVOMAR_TIMINGS_PHONEMES;
    if ((p.timings & ~known) != 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "synthesis: timings %d is not a set of %d and %d",
                           p.timings, KELVOMAR_TIMINGS_WORDS, KELVOMAR_TIMINGS_PHONEMES);
    out->timings = voice->model_has_durations ? p.timings : 0;
    out->rate = p.rate;
    out->silence_samples = static_cast<size_t>(
        std::lround(static_cast<double>(p.sentence_silence) * config.sample_rate));

    int speaker = p.speaker;
    if (p.speaker_name != nullptr) {
        speaker = voice_speaker_id(*voice, p.speaker_name);
        if (speaker < 0)
            return status_fail(KELVOMAR_ERR_SPEAKER, "unknown speaker: %s",
                               log_escaped(p.speaker_name).c_str());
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

// How one item is said: the call's settings with its prosody and voice.
struct ItemVoice {
    kelvomar_voice* voice;  // the call's, or one of its choices
    float scales[3];
    int64_t speaker;  // -1: none
    float volume;
};

// Where one call stands: what it hands on, and how loud.
struct StreamState {
    kelvomar_voice* voice;
    const SynthSettings* settings;
    kelvomar_chunk_fn on_chunk;
    void* user;
    StreamGain gain;
    std::vector<int16_t> samples;
    const SentenceRules* rules;  // the voice's language's
    SpeechLexicons lexicons;
    uint64_t emitted = 0;  // samples handed on so far
    // Marks, words and phonemes not yet handed on, with their names.
    ChunkEvents events;
    SentenceTimings timings;     // the sentence being spoken, when timed
    const char* text = nullptr;  // the caller's
    // kelvomar_phonemize: each sentence's phonemes and IDs go here, and no
    // model runs.
    kelvomar_phonemes_fn inspect = nullptr;
    VoiceChoices choices;  // what <voice name> may pick besides speakers
};

// Hands a sentence's phonemes and IDs to the inspecting host instead of the
// model.
int inspect_sentence(StreamState* st, const SentencePhonemes& phonemes,
                     const std::vector<std::vector<int64_t>>& runs, const kelvomar_chunk& chunk) {
    std::string ipa, missing;
    std::vector<int32_t> absent;
    int64_t scratch[MAX_IDS_PER_PHONEME];
    for (int32_t c : phonemes.codepoints) {
        utf8_append(&ipa, c);
        if (phoneme_map_lookup(&st->voice->config, c, scratch, MAX_IDS_PER_PHONEME) == 0 &&
            std::find(absent.begin(), absent.end(), c) == absent.end()) {
            absent.push_back(c);
            if (!missing.empty()) missing += ' ';
            utf8_append(&missing, c);
        }
    }
    std::vector<int64_t> ids;
    for (const auto& run : runs) ids.insert(ids.end(), run.begin(), run.end());
    kelvomar_sentence_phonemes s{};
    s.sentence_index = chunk.sentence_index;
    s.text_offset = chunk.text_offset;
    s.text_length = chunk.text_length;
    s.ipa = ipa.c_str();
    s.ids = ids.data();
    s.id_count = ids.size();
    s.missing = missing.c_str();
    if (st->inspect(&s, st->user) != 0)
        return status_report(KELVOMAR_ERR_CANCELLED, KELVOMAR_LOG_INFO,
                             "phonemes stopped by the host after %d of %d sentences",
                             chunk.sentence_index, chunk.sentence_count);
    return KELVOMAR_OK;
}

// Scales a part of a sentence and hands it on with silence samples after
// it, and the marks that came before. The chunk's index, count, span and
// split_parts are the caller's.
int emit_part(StreamState* st, kelvomar_chunk chunk, const std::vector<float>& wave, size_t silence,
              float volume, bool last) {
    const int64_t speech = static_cast<int64_t>(wave.size());
    // A sentence without speech leaves the gain to the next one.
    const float g =
        speech > 0 ? stream_gain_next(&st->gain, pcm16_find_peak(wave.data(), speech)) : 0.0f;
    st->samples.assign(wave.size() + silence, 0);
    pcm16_scale(wave.data(), speech, g * volume, st->samples.data());
    chunk.samples = st->samples.data();
    chunk.sample_count = st->samples.size();
    chunk.is_last = last ? 1 : 0;
    chunk.stream_sample = st->emitted;
    chunk_events_ready(&st->events);
    chunk.events = st->events.events.empty() ? nullptr : st->events.events.data();
    chunk.event_count = st->events.events.size();
    st->emitted += chunk.sample_count;
    // A stop the host asked for is no error. The line names the sentence
    // whose audio it refused, which it may have begun to take in parts.
    const int refused = st->on_chunk(&chunk, st->user);
    chunk_events_clear(&st->events);
    if (refused != 0)
        return status_report(KELVOMAR_ERR_CANCELLED, KELVOMAR_LOG_INFO,
                             "synthesis stopped by the host: it refused the audio of sentence %d "
                             "of %d",
                             chunk.sentence_index + 1, chunk.sentence_count);
    return KELVOMAR_OK;
}

// Speaks what parts say: phonemes, the model runs they need, handed on
// whole, or in parts when very long; silence samples after the last.
int speak_parts(StreamState* st, const std::vector<SpeechPart>& parts, kelvomar_chunk chunk,
                const ItemVoice& how, size_t silence, bool last) {
    kelvomar_voice* voice = how.voice;
    SentencePhonemes phonemes;
    if (sentence_phonemize_parts(voice->espeak_voice.c_str(), parts, &phonemes, st->rules) != 0)
        return status_fail(KELVOMAR_ERR_ESPEAK, "espeak-ng cannot phonemize in voice %s",
                           log_escaped(voice->espeak_voice.c_str()).c_str());
    const bool timed = st->settings->timings != 0 && st->inspect == nullptr;
    SentenceTimings& timings = st->timings;
    timings.ranges.clear();
    const std::vector<std::vector<int64_t>> runs = sentence_id_runs(
        phonemes, voice->config, MAX_PHONEME_IDS, timed ? &timings.ranges : nullptr);
    if (chunk.split_parts == 0 && runs.size() > 1)
        chunk.split_parts = static_cast<int>(runs.size());
    if (st->inspect != nullptr) return inspect_sentence(st, phonemes, runs, chunk);
    if (timed) {
        // Words map into the caller's bytes where the part says them as
        // they stand; else (markup's substitutions, IPA, a lexicon's words)
        // what is said stands for the chunk's span as one word.
        const char* own = st->text + chunk.text_offset;
        const bool verbatim = parts.size() == 1 && !parts[0].ipa &&
                              parts[0].text.size() == chunk.text_length &&
                              std::memcmp(parts[0].text.data(), own, chunk.text_length) == 0;
        sentence_timings_begin(&timings, st->settings->timings, voice->espeak_voice.c_str(),
                               phonemes, verbatim ? own : nullptr, chunk.text_length,
                               chunk.text_offset, st->emitted);
    }
    std::vector<float> wave;
    int64_t speech = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::vector<int64_t>& ids = runs[r];
        SynthesisWaveform output;
        SynthesisError error;
        if (synthesis_run_model(*voice, ids.data(), static_cast<int>(ids.size()), how.scales,
                                how.speaker, &output, &error, timed) != 0) {
            switch (error.kind) {
                case SynthesisFailure::Output:
                    return status_fail(KELVOMAR_ERR_OUTPUT, "%s", error.detail.c_str());
                case SynthesisFailure::Memory:
                    return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
                default:
                    return status_fail(KELVOMAR_ERR_INFERENCE, "model run failed: %s",
                                       log_escaped(error.detail.c_str()).c_str());
            }
        }
        if (timed)
            sentence_timings_run(&timings, phonemes, voice->config, r, output.durations, ids.size(),
                                 output.hop, speech, &st->events);
        wave.insert(wave.end(), output.samples, output.samples + output.count);
        speech += output.count;
        if (wave.size() >= SENTENCE_PART_SAMPLES && r + 1 < runs.size()) {
            const int status = emit_part(st, chunk, wave, 0, how.volume, false);
            if (status != KELVOMAR_OK) return status;
            wave.clear();
        }
    }
    log_line(KELVOMAR_LOG_INFO, "Sentence %d of %d: %lld samples\n", chunk.sentence_index + 1,
             chunk.sentence_count, static_cast<long long>(speech));
    return emit_part(st, chunk, wave, silence, how.volume, last);
}

ItemVoice call_voice(const StreamState& st) {
    const SynthSettings& s = *st.settings;
    return ItemVoice{st.voice,
                     {s.scales[0], s.scales[1], s.scales[2]},
                     s.with_speaker ? s.speaker : -1,
                     s.volume};
}

// Speaks one sentence of plain text, cut into pieces first when it is too
// long to phonemize in one go: each piece's chunk carries the piece's span.
int speak_sentence(StreamState* st, const char* text, const TextSpan& span, kelvomar_chunk chunk) {
    const std::vector<TextSpan> pieces = sentence_pieces(text, span);
    if (pieces.size() > 1) chunk.split_parts = static_cast<int>(pieces.size());
    const bool last_sentence = chunk.is_last != 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (pieces.size() > 1) {
            chunk.text_offset = pieces[p].offset;
            chunk.text_length = pieces[p].length;
        }
        const bool end = p + 1 == pieces.size();
        const std::vector<SpeechPart> parts =
            speech_parts(text + pieces[p].offset, pieces[p].length, st->lexicons);
        const int status = speak_parts(st, parts, chunk, call_voice(*st),
                                       end && !last_sentence ? st->settings->silence_samples : 0,
                                       end && last_sentence);
        if (status != KELVOMAR_OK) return status;
    }
    return KELVOMAR_OK;
}

// The choice whose id is name and whose sample rate is the call's; null when
// none.
kelvomar_voice* chosen_voice(const StreamState& st, const std::string& name) {
    for (int i = 0; i < st.choices.count; ++i) {
        kelvomar_voice* v = st.choices.voices[i];
        if (v != nullptr && v->id == name && v->config.sample_rate == st.voice->config.sample_rate)
            return v;
    }
    return nullptr;
}

// How an item of markup is said: its prosody on the call's, within the
// ranges, and its voice as one of the voice's speakers where it names one,
// else as one of the call's choices.
ItemVoice item_voice(const StreamState& st, const SpeechItem& item,
                     std::vector<std::string>* warned) {
    ItemVoice how = call_voice(st);
    const VoiceConfig& config = st.voice->config;
    float rate = st.settings->rate * item.rate;
    rate = rate < KELVOMAR_RATE_MIN   ? KELVOMAR_RATE_MIN
           : rate > KELVOMAR_RATE_MAX ? KELVOMAR_RATE_MAX
                                      : rate;
    how.scales[1] = config.length_scale / rate;
    const float volume = st.settings->volume * item.volume;
    how.volume = volume > KELVOMAR_VOLUME_MAX ? KELVOMAR_VOLUME_MAX : volume;
    if (!item.voice.empty() && item.voice != st.voice->id) {
        const int speaker = voice_speaker_id(*st.voice, item.voice.c_str());
        kelvomar_voice* other = chosen_voice(st, item.voice);
        if (speaker >= 0 && st.voice->model_takes_sid) {
            how.speaker = speaker;
        } else if (other != nullptr) {
            // Its own scales and default speaker; the call's rate and the
            // item's prosody still apply.
            how.voice = other;
            how.scales[0] = other->config.noise_scale;
            how.scales[1] = other->config.length_scale / rate;
            how.scales[2] = other->config.noise_w;
            how.speaker = other->model_needs_sid ? 0 : -1;
        } else if (std::find(warned->begin(), warned->end(), item.voice) == warned->end()) {
            warned->push_back(item.voice);
            log_line(KELVOMAR_LOG_WARNING,
                     "speech markup: voice \"%s\" is not a speaker of this voice%s; spoken with "
                     "the call's\n",
                     log_escaped(item.voice.c_str()).c_str(),
                     st.choices.count > 0 ? " nor a served voice of its sample rate" : "");
        }
    }
    return how;
}

// Speaks the items of markup or of an IPA call in order: speech, pauses as
// exact silence, marks handed on with the next chunk (or an empty last one).
int speak_items(StreamState* st, const std::vector<SpeechItem>& items) {
    int count = 0;
    for (const SpeechItem& item : items) count += item.kind != SpeechItem::Mark ? 1 : 0;
    const bool trailing_marks = !items.empty() && items.back().kind == SpeechItem::Mark;
    if (trailing_marks) ++count;
    const double rate = st->voice->config.sample_rate;
    std::vector<std::string> warned;
    int index = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const SpeechItem& item = items[i];
        if (st->inspect != nullptr && item.kind != SpeechItem::Speech) continue;
        if (item.kind == SpeechItem::Mark) {
            kelvomar_event e{};
            e.kind = KELVOMAR_EVENT_MARK;
            e.text_offset = item.offset;
            e.text_length = item.length;
            e.start_sample = e.end_sample = st->emitted;
            st->events.events.push_back(e);
            st->events.names.push_back(item.name);
            continue;
        }
        kelvomar_chunk chunk{};
        chunk.sample_rate = st->voice->config.sample_rate;
        chunk.sentence_index = index;
        chunk.sentence_count = count;
        chunk.text_offset = item.offset;
        chunk.text_length = item.length;
        const bool last = ++index == count;
        int status;
        if (item.kind == SpeechItem::Pause) {
            const auto n = static_cast<size_t>(std::lround(item.seconds * rate));
            status = emit_part(st, chunk, {}, n, 0.0f, last);
        } else {
            // A sentence's silence follows it unless a pause does, or nothing.
            bool silence = item.sentence_end && !last;
            for (size_t j = i + 1; silence && j < items.size(); ++j) {
                if (items[j].kind == SpeechItem::Pause) silence = false;
                if (items[j].kind != SpeechItem::Mark) break;
            }
            status = speak_parts(st, item.parts, chunk, item_voice(*st, item, &warned),
                                 silence ? st->settings->silence_samples : 0, last);
        }
        if (status != KELVOMAR_OK) return status;
    }
    if (trailing_marks && st->inspect == nullptr) {
        kelvomar_chunk chunk{};
        chunk.sample_rate = st->voice->config.sample_rate;
        chunk.sentence_index = count - 1;
        chunk.sentence_count = count;
        chunk.text_offset = items.back().offset;
        chunk.text_length = items.back().length;
        return emit_part(st, chunk, {}, 0, 0.0f, true);
    }
    return KELVOMAR_OK;
}

// The call's lexicon, read from its file; a status code.
int call_lexicon(const char* path, Lexicon* out) {
    std::string why;
    bool missing = false;
    if (lexicon_load(path, out, &why, &missing) == 0) return KELVOMAR_OK;
    if (missing) return status_fail(KELVOMAR_ERR_NOT_FOUND, "lexicon file not found: %s", path);
    return status_fail(KELVOMAR_ERR_CONFIG, "%s", why.c_str());
}

int synthesize_stream(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                      kelvomar_chunk_fn on_chunk, kelvomar_phonemes_fn inspect, void* user,
                      bool phonemes, const VoiceChoices& choices = VoiceChoices{}) {
    SynthSettings settings{};
    int status = synth_settings(voice, params, &settings);
    if (status != KELVOMAR_OK) return status;

    const SentenceRules* rules = sentence_rules_for(kelvomar_voice_language(voice));
    StreamState st{voice, &settings, on_chunk, user, StreamGain{}, {},      rules,
                   {},    0,         {},       {},   text,         nullptr, choices};
    Lexicon own;
    const Lexicon* lexicons[2];
    size_t lexicon_count = 0;
    if (!phonemes && params.lexicon_path != nullptr) {
        status = call_lexicon(params.lexicon_path, &own);
        if (status != KELVOMAR_OK) return status;
        lexicons[lexicon_count++] = &own;
    }
    if (!phonemes && voice->lexicon) lexicons[lexicon_count++] = voice->lexicon.get();
    st.lexicons = SpeechLexicons{lexicons, lexicon_count};
    st.inspect = inspect;

    const size_t length = std::strlen(text);
    if (phonemes) return speak_items(&st, speech_plan_phonemes(text, length));
    if (params.ssml == 1 || (params.ssml == 0 && markup_detect(text, length))) {
        std::vector<SpeechItem> items;
        std::vector<std::string> warnings;
        MarkupError error;
        if (speech_plan_markup(text, length, kelvomar_voice_language(voice), rules, st.lexicons,
                               &items, &warnings, &error) != 0) {
            if (error.unsupported)
                return status_fail(KELVOMAR_ERR_UNSUPPORTED, "%s", error.message.c_str());
            return status_fail(KELVOMAR_ERR_MARKUP, "speech markup: line %lu, column %lu: %s",
                               error.line, error.column, error.message.c_str());
        }
        for (const std::string& w : warnings)
            log_line(KELVOMAR_LOG_WARNING, "speech markup: %s\n", log_escaped(w.c_str()).c_str());
        return speak_items(&st, items);
    }

    const std::vector<TextSpan> sentences = sentence_split(text, length, rules);
    const int count = static_cast<int>(sentences.size());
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
                            void* user, bool phonemes, const VoiceChoices& choices) {
    // A voice whose arena shrinks after each run also hands the heap back.
    HeapReturnScope running(voice->run_options != nullptr);
    try {
        return synthesize_stream(voice, text, params, on_chunk, nullptr, user, phonemes, choices);
    } catch (const std::bad_alloc&) {
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "synthesis: out of memory");
    }
}

int voice_phonemize(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                    kelvomar_phonemes_fn fn, void* user) {
    try {
        return synthesize_stream(voice, text, params, nullptr, fn, user, false);
    } catch (const std::bad_alloc&) {
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "phonemes: out of memory");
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
