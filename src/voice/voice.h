// One voice, as both interfaces hold it: its configuration and facts, its
// hold on espeak-ng and its own ONNX Runtime session; and its one loader,
// which reports a status and a detail and logs nothing.
#pragma once

#include <memory>
#include <string>

#include <onnxruntime_c_api.h>

#include "config/voice_config.h"
#include "config/voice_facts.h"
#include "kelvomar.h"
#include "lexicon/lexicon.h"

// The optional model output that gives the frames of each input ID (int64
// [1, n]); the hop is the output's samples over their sum.
constexpr const char* VOICE_DURATIONS_OUTPUT = "durations";

struct kelvomar_voice {
    VoiceConfig config;
    VoiceFacts facts;
    std::string id;            // the model file's stem (kelvomar_voice_id)
    std::string espeak_voice;  // what espeak-ng selects: the configured voice,
                               // or the voice its language resolved to
    bool speakers_declared;    // the configuration names a speaker count or map
    bool model_needs_sid;      // "sid" is a required input of the model
    bool model_takes_sid;      // "sid" is an input, required or with a default
    bool model_has_durations;  // the model lists a "durations" output
    const OrtApi* api;
    OrtEnv* env;
    OrtSessionOptions* options;
    OrtSession* session;
    OrtMemoryInfo* memory_info;
    OrtRunOptions* run_options;  // each model run's; null: the runtime's defaults
    bool holds_espeak;
    std::unique_ptr<Lexicon> lexicon;  // the one beside the model; null: none
};

// The steps of a load, in order: the one that failed.
enum class VoiceLoadStep {
    None,
    Memory,       // an allocation failed
    ConfigOpen,   // the configuration cannot be opened or read
    ConfigParse,  // it is no JSON object, or (when required) has no map
    Espeak,       // espeak-ng cannot be loaded, initialised or shared
    RuntimeApi,   // the runtime does not offer the API version
    Runtime,      // environment or session options
    Model,        // the model file cannot be opened as a session
};

// The points of a load that a caller reporting progress in lines of its own
// is told about.
enum class VoiceLoadProgress {
    ConfigRead,    // the configuration is in the voice
    ModelOpening,  // the session is about to be created
};

struct VoiceLoadOptions {
    const char* config_path = nullptr;  // null: the model path + ".json"
    const char* espeak_data_path = nullptr;
    // Join espeak-ng whatever data directory it already runs with, instead of
    // failing when it is another one.
    bool espeak_any_data_path = false;
    // A named data directory must exist (espeak-ng would fall back to its
    // default without a word).
    bool espeak_data_path_checked = true;
    // The configured voice is resolved as espeak-ng's "-v" resolves it, and
    // must resolve; else it is selected by its name alone, at each use.
    bool espeak_voice_resolved = true;
    bool phoneme_map_required = true;
    int intra_op_threads = 0;  // 0: the runtime's own choice
    bool optimise_graph = true;
    bool cpu_mem_arena = true;
    // With the arena: each run hands the arena's wholly free blocks back at
    // its end, so that the peak of concurrent runs does not stay.
    bool arena_shrink = true;
    bool mem_pattern = false;
    // Read the lexicon beside the model (its path + ".lexicon.tsv") when
    // there is one: the native interface's voices, not the seven functions'.
    bool read_lexicon = false;
    // Told of each point as the load reaches it.
    void (*on_progress)(VoiceLoadProgress point, const kelvomar_voice& voice, void* user) = nullptr;
    void* user = nullptr;
};

struct VoiceLoadError {
    int status = KELVOMAR_OK;  // a kelvomar_status
    VoiceLoadStep step = VoiceLoadStep::None;
    std::string detail;  // the whole message, for kelvomar_last_error
    std::string cause;   // what the failing part said: the runtime's message,
                         // the phonemizer's line
};

// Loads the voice of model_path: the configuration, espeak-ng, the session.
// *out receives it (owned until voice_free) and KELVOMAR_OK is returned; or
// *out stays null, nothing is held and *error says why.
int voice_load(const char* model_path, const VoiceLoadOptions& options, kelvomar_voice** out,
               VoiceLoadError* error);

// Releases the voice and all it holds; null does nothing.
void voice_free(kelvomar_voice* voice);

// The number of speakers (kelvomar_voice_speaker_count) and the number of the
// one named name, or -1.
int voice_speaker_count(const kelvomar_voice& voice);
int voice_speaker_id(const kelvomar_voice& voice, const char* name);
