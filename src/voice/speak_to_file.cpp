// tts_to_file's steps with a voice given, and the limits of a peer's request.
#include "voice/speak_to_file.h"

#include "base/c_number.h"
#include "log/log.h"
#include "voice/heap_return.h"

// Takes one text from phonemes to a written file, feeding each step's count or buffer to the next
// and returning -1 at the first step that fails, as that step has already logged its line. The
// check runs first because the lines after it dereference voice.
int voice_speak_to_file(kelvomar_voice* voice, const char* text, const char* wav_path, float speed,
                        int speaker_id, const SynthesisBounds& bounds) {
    if (synthesis_check(voice, text, wav_path) != 0) return -1;
    // Declared ahead of the waveform and the samples, so it is destroyed after them: their memory
    // is already freed when the last running synthesis returns the heap.
    HeapReturnScope running(voice->run_options != nullptr);
    const VoiceConfig& config = voice->config;

    int32_t phonemes[MAX_PHONEMES];
    const int phoneme_count = synthesis_phonemes(voice->espeak_voice.c_str(), text, phonemes);
    if (phoneme_count < 0) return -1;

    int64_t ids[MAX_PHONEME_IDS];
    const int id_count = synthesis_ids(config, phonemes, phoneme_count, ids);
    if (id_count < 0) return -1;

    SynthesisWaveform waveform;
    if (synthesis_run(*voice, ids, id_count, speed, speaker_id, &waveform) != 0) return -1;
    const double seconds =
        static_cast<double>(waveform.count) / static_cast<double>(config.sample_rate);
    // A limit of 0 means none, and a length equal to the limit passes.
    if (bounds.max_seconds > 0.0 && seconds > bounds.max_seconds) {
        log_line(KELVOMAR_LOG_ERROR, "Audio too long: %s seconds, the limit is %s\n",
                 c_number_fixed(seconds, 2).text, c_number_fixed(bounds.max_seconds, 2).text);
        return -1;
    }

    SynthesisPcm pcm;
    if (synthesis_normalise(waveform.samples, waveform.count, &pcm) != 0) return -1;
    return synthesis_write(wav_path, pcm, config.sample_rate, bounds.confined_output);
}
