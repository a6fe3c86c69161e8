// The synthesis steps with a loaded voice, in the order any interface runs
// them: checks, phonemes, IDs, the model run (tensors, run, output checks),
// normalisation to 16-bit samples, and the WAV file. Each step prints its own
// diagnostic lines and returns 0 or a count, or -1 after a line; the model run
// alone leaves its failure to the caller to report.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>

#include "phonemes/phoneme_ids.h"
#include "phonemes/phonemizer.h"
#include "voice/voice.h"

// What a caller allows one synthesis: none of it for a local caller, who
// names its own paths; the HTTP service bounds both for a peer.
struct SynthesisBounds {
    // > 0: a longer output is refused after "Audio too long: %s seconds, the
    // limit is %s" and nothing is written.
    double max_seconds = 0.0;
    // The file must stay inside the working directory through no symbolic
    // link (wav_write_pcm16_confined).
    bool confined_output = false;
};

// "No model loaded" (voice null), "No text given" or "No output path given",
// and -1; 0 when the call may go on.
int synthesis_check(const kelvomar_voice* voice, const char* text, const char* wav_path);

// The phonemes of text in the espeak-ng voice, at most MAX_PHONEMES; prints
// "Phonemes: %d codepoints". The count, or -1 after "Phonemization failed".
int synthesis_phonemes(const char* espeak_voice, const char* text, int32_t* phonemes);

// The model's input IDs for the phonemes, at most MAX_PHONEME_IDS; prints
// "Phoneme IDs: %d". The count, or -1 after "Phoneme ID conversion failed".
int synthesis_ids(const VoiceConfig& config, const int32_t* phonemes, int phoneme_count,
                  int64_t* ids);

// The model's output waveform, owned until it goes out of scope.
struct SynthesisWaveform {
    const OrtApi* api = nullptr;
    OrtValue* output = nullptr;
    const float* samples = nullptr;  // inside output
    int64_t count = 0;
    // Frames per input ID and the samples of one frame, when asked for and
    // the model's durations add up to its output; else null and 0.
    OrtValue* durations_value = nullptr;
    const int64_t* durations = nullptr;  // inside durations_value, one per ID
    int64_t hop = 0;

    SynthesisWaveform() = default;
    SynthesisWaveform(const SynthesisWaveform&) = delete;
    SynthesisWaveform& operator=(const SynthesisWaveform&) = delete;
    ~SynthesisWaveform();
};

// Why a model run failed, for a caller that reports more than the line.
enum class SynthesisFailure { None, Runtime, Output, Memory };
struct SynthesisError {
    SynthesisFailure kind = SynthesisFailure::None;
    std::string detail;  // the runtime's message, or the output's fault
};

// The line a failed run reports where nothing more is said of it: "ONNX
// Runtime error: %s" with the runtime's message, else the fault ("Model
// output is not float32", "Model output has no dimensions", "Out of memory").
std::string synthesis_error_line(const SynthesisError& error);

// Runs the voice's model once on the IDs with the scales {noise_scale,
// length_scale, noise_w}; "sid" only when speaker >= 0. Prints "Running ONNX
// inference..." before the run, and nothing on failure: 0 with *out filled,
// or -1 with *error said why, for the caller to report once. with_durations
// also fetches the model's durations when it has them; durations that do not
// fit the output (a count other than the IDs', a sum that does not divide the
// samples) leave out->durations null: the audio stands without them.
int synthesis_run_model(const kelvomar_voice& voice, const int64_t* ids, int id_count,
                        const float scales[3], int64_t speaker, SynthesisWaveform* out,
                        SynthesisError* error, bool with_durations = false);

// Runs the session on the IDs: the input tensors (speed, when positive and
// not 1, replaces the configured length scale; speaker_id < 0 feeds no "sid"),
// "Running ONNX inference...", the run and the output checks, then "Generated
// %lld audio samples". 0 with *out filled, or -1 after a line.
int synthesis_run(const kelvomar_voice& voice, const int64_t* ids, int id_count, float speed,
                  int speaker_id, SynthesisWaveform* out);

// Peak-normalised 16-bit samples, owned until they go out of scope.
struct SynthesisPcm {
    int16_t* samples = nullptr;
    int64_t count = 0;

    SynthesisPcm() = default;
    SynthesisPcm(const SynthesisPcm&) = delete;
    SynthesisPcm& operator=(const SynthesisPcm&) = delete;
    ~SynthesisPcm();
};

// Normalises count float samples into *out. 0, or -1 after "Out of memory".
int synthesis_normalise(const float* waveform, int64_t count, SynthesisPcm* out);

// Writes the samples as a WAV file at wav_path and prints "Wrote %s (%s
// seconds)". 0, or -1 after the writer's line.
int synthesis_write(const char* wav_path, const SynthesisPcm& pcm, int32_t sample_rate,
                    bool confined = false);

// malloc(bytes), or null after "Out of memory": synthesis's heap buffers.
void* synthesis_allocate(size_t bytes);
