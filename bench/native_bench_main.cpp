// Measurements of the native interface on a realistic model (the VITS-sized
// benchmark model of make_vits_model.py), as medians and ratios of one run:
//
//   kelvomar_native_bench stream MODEL [REPETITIONS]
//       time to first audio, real-time factors, the engine's own share and
//       loudness across sentences
//   kelvomar_native_bench throughput MODEL [REPETITIONS [THREADS]]
//       one voice against two voices on two threads, THREADS intra-op
//       threads each (default a quarter of the CPUs)
//   kelvomar_native_bench memory MODEL ARENA PATTERN SENTENCES
//       one voice with the CPU memory arena and memory pattern on (1) or off
//       (0), one text of SENTENCES sentences: wall time, peak resident
//       memory and a hash of the samples, as one line (run in a fresh process
//       per setting, so the peaks do not mix)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm16.h"
#include "audio/stream_gain.h"
#include "base/build_config.h"
#include "bench_texts.h"
#include "kelvomar.h"
#include "phonemes/phoneme_ids.h"
#include "phonemes/sentence_phonemes.h"
#include "phonemes/sentences.h"
#include "voice/synthesis.h"
#include "voice/voice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run cannot distort an interval.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's values keep their order of measurement. With an even count
// it takes the upper of the two middle values: six values give index 3, the fourth smallest. v
// must hold at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* const* const PARAGRAPH_SENTENCES = BENCH_SENTENCES;
constexpr int PARAGRAPH_COUNT = BENCH_SENTENCE_COUNT;

// Joins sentences with single spaces and starts again at the first when the list runs out, so the
// text can be longer than the list. Zero sentences give an empty text.
std::string paragraph(int sentences) {
    std::string text;
    for (int i = 0; i < sentences; ++i) {
        if (i > 0) text += ' ';
        text += PARAGRAPH_SENTENCES[i % PARAGRAPH_COUNT];
    }
    return text;
}

void quiet(int, const char*, void*) {}

// A failed load ends the process, so callers use the result without a check. The caller owns the
// voice and releases it with kelvomar_voice_free.
kelvomar_voice* load(const char* model, int threads, int arena, int pattern) {
    kelvomar_voice_params p;
    // The defaults must come first: they fill the whole struct, and the lines after them replace
    // only the fields that this benchmark varies.
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = KELVOMAR_ESPEAK_DATA_DEFAULT;
    p.intra_op_threads = threads;
    p.cpu_mem_arena = arena;
    p.mem_pattern = pattern;
    kelvomar_voice* voice = nullptr;
    if (kelvomar_voice_load(model, &p, &voice) != KELVOMAR_OK) {
        std::fprintf(stderr, "load: %s\n", kelvomar_last_error());
        std::exit(1);
    }
    return voice;
}

// What time_first gathers over one stream. The caller sets silence and start before the stream
// begins; a negative first means that no chunk has arrived yet.
struct FirstChunk {
    Clock::time_point start;
    double first = -1.0;
    std::vector<std::vector<int16_t>> chunks;
    size_t silence = 0;
};

int time_first(const kelvomar_chunk* c, void* user) {
    auto* f = static_cast<FirstChunk*>(user);
    // Taken before the copy below, so the cost of copying the first chunk stays out of the time to
    // first audio. Later chunks leave the value alone.
    if (f->first < 0) f->first = seconds_since(f->start);
    // Cuts the pause off the end of every chunk but the last, so that sizes and loudness cover
    // speech only. With a silence of 4410, a chunk of 26460 samples is stored as 22050. A chunk
    // that is not the last must be at least as long as the silence.
    f->chunks.emplace_back(c->samples,
                           c->samples + c->sample_count - (c->is_last ? 0 : f->silence));
    return 0;
}

// Times one whole synthesis call and ends the process if it fails. samples may be null when the
// caller wants only the time.
double synthesize_seconds(kelvomar_voice* voice, const std::string& text, size_t* samples) {
    kelvomar_audio* audio = nullptr;
    const auto t0 = Clock::now();
    if (kelvomar_synthesize(voice, text.c_str(), nullptr, &audio) != KELVOMAR_OK) {
        std::fprintf(stderr, "synthesize: %s\n", kelvomar_last_error());
        std::exit(1);
    }
    // The clock is read before the audio is freed, so the release is not part of the result.
    const double s = seconds_since(t0);
    if (samples != nullptr) *samples = audio->sample_count;
    kelvomar_audio_free(audio);
    return s;
}

// The model runs a text needs, encoded once, for the bare session timings.
std::vector<std::vector<int64_t>> runs_of(const kelvomar_voice* voice, const std::string& text,
                                          bool whole) {
    std::vector<std::vector<int64_t>> runs;
    std::vector<TextSpan> spans = sentence_split(text.data(), text.size());
    // One span over the full text replaces the sentences, so the phonemizer gets the paragraph as
    // a single piece.
    if (whole) spans = {{0, text.size()}};
    for (const TextSpan& s : spans) {
        SentencePhonemes p;
        sentence_phonemize(voice->config.voice, text.data() + s.offset, s.length, &p);
        // A span can give more than one run, as the IDs per run are limited; all of them go into
        // one flat list in text order.
        for (auto& r : sentence_id_runs(p, voice->config, MAX_PHONEME_IDS)) runs.push_back(r);
    }
    return runs;
}

// The voice's own session on the runs alone; returns the samples made.
double bare_runs_seconds(const kelvomar_voice* voice, const std::vector<std::vector<int64_t>>& runs,
                         int64_t* samples) {
    const float scales[3] = {voice->config.noise_scale, voice->config.length_scale,
                             voice->config.noise_w};
    int64_t made = 0;
    const auto t0 = Clock::now();
    for (const auto& ids : runs) {
        SynthesisWaveform wave;
        SynthesisError error;
        if (synthesis_run_model(*voice, ids.data(), static_cast<int>(ids.size()), scales, -1, &wave,
                                &error) != 0)
            std::exit(1);
        made += wave.count;
    }
    const double s = seconds_since(t0);
    // Overwrites the caller's count instead of adding to it, so after several repetitions it still
    // holds the samples of one pass.
    if (samples != nullptr) *samples = made;
    return s;
}

// The engine's own steps of a stream, without the model: sentences, phonemes
// with their clause punctuation, IDs and runs, then the gain, the 16-bit
// conversion and the chunk copy over a waveform as long as the model made.
double own_steps_seconds(const kelvomar_voice* voice, const std::string& text,
                         const std::vector<size_t>& sentence_samples) {
    // Both buffers live outside the loop, so their memory is reused and grows only when a longer
    // sentence comes.
    std::vector<float> wave;
    std::vector<int16_t> pcm;
    const auto t0 = Clock::now();
    const std::vector<TextSpan> spans = sentence_split(text.data(), text.size());
    // One gain object serves all sentences, since stream_gain_next carries its state from one
    // sentence to the next.
    StreamGain gain;
    for (size_t i = 0; i < spans.size(); ++i) {
        SentencePhonemes p;
        sentence_phonemize(voice->config.voice, text.data() + spans[i].offset, spans[i].length, &p);
        const auto runs = sentence_id_runs(p, voice->config, MAX_PHONEME_IDS);
        // A constant level takes the place of the model's output. sentence_samples needs an entry
        // for every span that sentence_split finds, in the same order.
        wave.assign(sentence_samples[i], 0.25f);
        const int64_t n = static_cast<int64_t>(wave.size());
        const float g = stream_gain_next(&gain, pcm16_find_peak(wave.data(), n));
        // The buffer is 4410 samples longer than the speech. pcm16_scale is given only n samples,
        // so the tail keeps its zeros and is copied with the chunk.
        pcm.assign(wave.size() + 4410, 0);
        pcm16_scale(wave.data(), n, g, pcm.data());
        std::vector<int16_t> chunk(pcm.begin(), pcm.end());  // what a host's callback copies
        // The chunk holds at least 4410 samples, so only a sentence without runs can end the
        // process here.
        if (runs.empty() || chunk.empty()) std::exit(1);
    }
    return seconds_since(t0);
}

// The mean square against full scale squared, hence the factor 10 and no square root: a steady
// level of 3277 gives about -20 dB. The sum is a double, as squares of 16-bit samples would soon
// overflow an int. Silence gives minus infinity, and an empty vector gives no number.
double rms_db(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(s.size()) / (32767.0 * 32767.0));
}

// Each repetition times the stream, the first sentence alone and the bare model runs one after
// another. The engine's own steps are timed afterwards, because they need the chunk lengths of a
// finished stream.
int stream_mode(const char* model, int reps) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown; the lower bound then still
    // gives one thread. Eight CPUs give four.
    const int half = std::max(1, cores / 2);
    kelvomar_voice* voice = load(model, half, 1, 1);
    const double rate = kelvomar_voice_sample_rate(voice);
    const std::string text = paragraph(PARAGRAPH_COUNT);
    const std::string first = PARAGRAPH_SENTENCES[0];
    // Both lists are encoded before any timing, so bare_runs_seconds measures model runs without
    // phonemizing.
    const auto sentence_runs = runs_of(voice, text, false);
    const auto whole_runs = runs_of(voice, text, true);
    kelvomar_synth_params defaults;
    kelvomar_synth_params_default(&defaults);

    std::vector<double> ttfa, first_alone, stream_total, bare_total, whole_bare;
    int64_t sentence_samples = 0, whole_samples = 0;
    size_t stream_samples = 0;
    FirstChunk last;
    synthesize_seconds(voice, first, nullptr);  // warm-up
    for (int r = 0; r < reps; ++r) {
        FirstChunk f;
        // The stream gets no parameters of its own, so the pause length comes from the defaults.
        // It is rounded to whole samples: 0.2 s at 22050 Hz would be 4410.
        f.silence = static_cast<size_t>(std::lround(defaults.sentence_silence * rate));
        // Set last, directly before the call, so the preparation of f is not counted.
        f.start = Clock::now();
        if (kelvomar_synthesize_stream(voice, text.c_str(), nullptr, time_first, &f) != KELVOMAR_OK)
            return 1;
        stream_total.push_back(seconds_since(f.start));
        ttfa.push_back(f.first);
        first_alone.push_back(synthesize_seconds(voice, first, nullptr));
        bare_total.push_back(bare_runs_seconds(voice, sentence_runs, &sentence_samples));
        whole_bare.push_back(bare_runs_seconds(voice, whole_runs, &whole_samples));
        // The chunks of the final repetition outlive the loop for the length and loudness figures
        // below. The move comes after f's times have been stored.
        last = std::move(f);
    }
    synthesize_seconds(voice, text, &stream_samples);

    std::printf("Model: %s; %d CPUs, %d intra-op threads; %d repetitions, medians of wall time\n\n",
                model, cores, half, reps);
    std::printf(
        "| Measure | Value | Against | Value | Ratio | Goal |\n|---|---:|---|---:|---:|---|\n");
    std::printf(
        "| time to first audio, 10-sentence paragraph | %.3f s | first sentence alone | %.3f s | "
        "%.2f× | ≤ 1.2× |\n",
        median(ttfa), median(first_alone), median(ttfa) / median(first_alone));
    // Processing time over the length of the speech: 0.5 s for 10 s of audio is 0.05, and below 1
    // is faster than real time. The length comes from the bare runs, so pauses between sentences
    // do not improve the figure.
    const double rtf_sentences =
        median(stream_total) / (static_cast<double>(sentence_samples) / rate);
    // This side is model time alone, while the sentence figure times the whole stream, so their
    // ratio includes the engine's own steps too.
    const double rtf_whole = median(whole_bare) / (static_cast<double>(whole_samples) / rate);
    std::printf(
        "| real-time factor, sentence by sentence (%.1f s of speech) | %.4f | one whole-paragraph "
        "model run (%.1f s) | %.4f | %.2f× | |\n",
        static_cast<double>(sentence_samples) / rate, rtf_sentences,
        static_cast<double>(whole_samples) / rate, rtf_whole, rtf_sentences / rtf_whole);
    // With the pauses cut off, each chunk's size is the length of one sentence's speech, which
    // own_steps_seconds uses for its substitute waveforms.
    std::vector<size_t> speech;
    for (const auto& c : last.chunks) speech.push_back(c.size());
    std::vector<double> own;
    for (int r = 0; r < 5 * reps; ++r) own.push_back(own_steps_seconds(voice, text, speech));
    const double share = median(own) / median(stream_total);
    std::printf(
        "| engine's own steps outside the model (espeak-ng included) | %.4f s | whole stream | "
        "%.3f s | %.2f %% | ≤ 1 %% |\n",
        median(own), median(stream_total), 100.0 * share);
    // A small difference between two large medians, so it can even come out negative.
    std::printf(
        "| the same by subtraction: stream − bare model runs | %.3f s | whole stream | %.3f s | "
        "%.1f %% | (noise: the runs vary more than this) |\n",
        median(stream_total) - median(bare_total), median(stream_total),
        100.0 * (median(stream_total) - median(bare_total)) / median(stream_total));

    // Loudness across the sentences: the held gain against each sentence
    // normalised to its own peak.
    std::printf(
        "\nLoudness per sentence (RMS, dBFS): held gain | per-sentence peak normalisation\n\n");
    double held_min = 1e9, held_max = -1e9, own_min = 1e9, own_max = -1e9, held_jump = 0,
           own_jump = 0;
    double prev_held = 0, prev_own = 0;
    for (size_t i = 0; i < last.chunks.size(); ++i) {
        const std::vector<int16_t>& held = last.chunks[i];
        // Starting at 1 keeps the division below defined for a chunk of pure silence.
        int16_t peak = 1;
        for (int16_t v : held) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
        const double h = rms_db(held);
        // Scaling to full peak shifts the level by a fixed number of decibels, so the samples need
        // no second pass: a peak of 16384 adds about 6.0 dB.
        const double o = h + 20.0 * std::log10(32767.0 / peak);
        std::printf("%s%.1f | %.1f", i == 0 ? "" : "; ", h, o);
        held_min = std::min(held_min, h);
        held_max = std::max(held_max, h);
        own_min = std::min(own_min, o);
        own_max = std::max(own_max, o);
        // The first sentence has no predecessor, and the zeros in prev_held and prev_own must not
        // count as a step.
        if (i > 0) {
            held_jump = std::max(held_jump, std::fabs(h - prev_held));
            own_jump = std::max(own_jump, std::fabs(o - prev_own));
        }
        prev_held = h;
        prev_own = o;
    }
    std::printf(
        "\n\n| Gain rule | spread (max − min) | largest step between sentences "
        "|\n|---|---:|---:|\n");
    std::printf("| first sentence's peak held | %.1f dB | %.1f dB |\n", held_max - held_min,
                held_jump);
    std::printf("| each sentence to its own peak | %.1f dB | %.1f dB |\n", own_max - own_min,
                own_jump);
    kelvomar_voice_free(voice);
    return 0;
}

int throughput_mode(const char* model, int reps, int threads) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const std::string first = PARAGRAPH_SENTENCES[0];
    // Throughput: one voice against two voices on two threads, each with a
    // quarter of the cores, so that the pair does not take the whole machine;
    // and one voice with both quarters. The settings alternate in every
    // repetition, so the machine's load falls on them alike.
    const int quarter = threads > 0 ? threads : std::max(1, cores / 4);
    const std::string piece = paragraph(5);
    kelvomar_voice* solo = load(model, quarter, 1, 1);
    kelvomar_voice* pair[2] = {load(model, quarter, 1, 1), load(model, quarter, 1, 1)};
    kelvomar_voice* wide = load(model, 2 * quarter, 1, 1);
    // Every voice speaks once before the timing, so that first-run costs fall on none of the
    // settings.
    for (kelvomar_voice* v : {solo, pair[0], pair[1], wide}) synthesize_seconds(v, first, nullptr);
    std::vector<double> one_wall, two_wall, wide_wall;
    for (int r = 0; r < 2 * reps; ++r) {
        one_wall.push_back(synthesize_seconds(solo, piece, nullptr));
        // The clock starts before the second thread is created and stops after the join, so the
        // time covers the slower of the two voices and the cost of the thread.
        const auto t0 = Clock::now();
        // Each voice of the pair is used by one thread only. The lambda holds references to
        // locals, which the join in the same iteration keeps valid.
        std::thread other([&] { synthesize_seconds(pair[1], piece, nullptr); });
        synthesize_seconds(pair[0], piece, nullptr);
        other.join();
        two_wall.push_back(seconds_since(t0));
        wide_wall.push_back(synthesize_seconds(wide, piece, nullptr));
    }
    for (kelvomar_voice* v : {solo, pair[0], pair[1], wide}) kelvomar_voice_free(v);
    // Texts per second. The pair finishes two texts in its wall time, hence the 2: medians of 2.0
    // s alone and 2.5 s for the pair give 0.5 and 0.8, a ratio of 1.6.
    const double one = 1.0 / median(one_wall), two = 2.0 / median(two_wall),
                 all = 1.0 / median(wide_wall);
    std::printf(
        "\n| Voices × intra-op threads (5-sentence text, %d repetitions) | texts per second | "
        "against one voice × %d |\n|---|---:|---:|\n",
        2 * reps, quarter);
    std::printf("| 1 × %d | %.3f | 1.00× |\n", quarter, one);
    std::printf("| 2 × %d, on two threads | %.3f | %.2f× (goal ≥ 1.6×) |\n", quarter, two,
                two / one);
    std::printf("| 1 × %d | %.3f | %.2f× |\n", 2 * quarter, all, all / one);
    return 0;
}

int memory_mode(const char* model, int arena, int pattern, int sentences) {
    const std::string text = paragraph(sentences);
    // A quarter of the cores, so that a shared machine's load moves the
    // settings' times less.
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 4);
    kelvomar_voice* voice = load(model, threads, arena, pattern);
    size_t samples = 0;
    // Uses the short first sentence, so the timed call does not pay for the first run.
    synthesize_seconds(voice, PARAGRAPH_SENTENCES[0], nullptr);  // warm-up
    kelvomar_audio* audio = nullptr;
    const auto t0 = Clock::now();
    // Called directly instead of through synthesize_seconds, which frees the audio before the
    // samples could be hashed.
    if (kelvomar_synthesize(voice, text.c_str(), nullptr, &audio) != KELVOMAR_OK) return 1;
    const double s = seconds_since(t0);
    samples = audio->sample_count;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the samples
    for (size_t i = 0; i < audio->sample_count; ++i) {
        // Takes in a whole 16-bit sample per step, not single bytes. The cast stops a negative
        // sample from extending its sign over the upper bits: -1 enters as 65535. The product
        // wraps at 64 bits. Equal samples give equal hashes, so settings can be compared by this
        // value.
        hash = (hash ^ static_cast<uint16_t>(audio->samples[i])) * 1099511628211ull;
    }
    // Needs the voice for its sample rate, so it must come before the voice is freed.
    const double audio_s = static_cast<double>(samples) / kelvomar_voice_sample_rate(voice);
    kelvomar_audio_free(audio);
    kelvomar_voice_free(voice);
    rusage usage{};
    // The peak is a high-water mark of the whole process, so reading it after the releases loses
    // nothing; it also includes the load and the warm-up.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("arena=%d pattern=%d audio=%.1f wall=%.3f peak_kib=%ld hash=%016llx\n", arena,
                pattern, audio_s, s, usage.ru_maxrss, static_cast<unsigned long long>(hash));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before a mode loads its voices, so the library's messages during loading are
    // dropped as well.
    kelvomar_set_log_callback(quiet, nullptr);
    // The argument count is tested first, so argv[1] and argv[2] are read only when they exist.
    if (argc >= 3 && std::strcmp(argv[1], "stream") == 0)
        return stream_mode(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    // A missing THREADS becomes 0, which throughput_mode takes as a quarter of the CPUs.
    if (argc >= 3 && std::strcmp(argv[1], "throughput") == 0)
        return throughput_mode(argv[2], argc > 3 ? std::atoi(argv[3]) : 3,
                               argc > 4 ? std::atoi(argv[4]) : 0);
    // All four values are required here, so the count must match exactly; the other two modes have
    // optional arguments.
    if (argc == 6 && std::strcmp(argv[1], "memory") == 0)
        return memory_mode(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr,
                 "usage: %s stream MODEL [REPS] | throughput MODEL [REPS [THREADS]] | memory MODEL "
                 "ARENA PATTERN SENTENCES\n",
                 argv[0]);
    // Wrong usage returns 2, distinct from the 1 of a failed load or synthesis.
    return 2;
}
