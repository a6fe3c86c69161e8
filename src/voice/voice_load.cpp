// The loader of voices: configuration, espeak-ng and session, each step's
// failure as a status and a detail, nothing logged.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <onnxruntime_run_options_config_keys.h>

#include "base/build_config.h"
#include "lexicon/lexicon_file.h"
#include "log/log.h"  // escaping and the format check: the loader logs nothing
#include "phonemes/phonemizer.h"
#include "platform/file.h"
#include "platform/model_path.h"
#include "voice/runtime.h"
#include "voice/voice.h"
#include "voice/voice_lexicon_path.h"

namespace {

// Every early return of voice_load destroys this owner, and with it whatever part of the voice had
// been built; voice_load clears the pointer just before success, so that the caller keeps the
// voice.
struct VoiceOwner {
    kelvomar_voice* voice = nullptr;
    ~VoiceOwner() { voice_free(voice); }
};

// Declared apart from its definition to carry the format attribute, which compilers may refuse on
// a definition; 5 is the position of the format parameter.
int fail(VoiceLoadError* error, int status, VoiceLoadStep step, std::string cause,
         const char* format, ...) LOG_PRINTF_FORMAT_AT(5);

// Fills *error and returns status.
int fail(VoiceLoadError* error, int status, VoiceLoadStep step, std::string cause,
         const char* format, ...) {
    // A longer message is cut to 1023 bytes and a terminator, so a very long path can lose the end
    // of detail; cause is stored whole.
    char detail[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    error->status = status;
    error->step = step;
    error->detail = detail;
    error->cause = std::move(cause);
    return status;
}

// The runtime's message of a failure status, which it releases.
std::string runtime_message(const OrtApi* api, OrtStatus* status) {
    // The text belongs to the status, so it is copied into the string before the status is
    // released. The status must not be used after this call.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return message;
}

// The model path without its directory and a final ".onnx".
std::string model_stem(const char* model_path) {
    // name moves to just after the last separator seen, so "/v/amy.onnx" gives "amy.onnx" here and
    // "amy" at the end. A path without a separator is kept from its start.
    const char* name = model_path;
    for (const char* p = model_path; *p != '\0'; ++p) {
#ifdef _WIN32
        const bool separator = *p == '/' || *p == '\\' || *p == ':';
#else
        const bool separator = *p == '/';
#endif
        if (separator) name = p + 1;
    }
    std::string stem(name);
    constexpr const char* SUFFIX = ".onnx";
    const size_t suffix_length = std::strlen(SUFFIX);
    // The strict comparison keeps a file called just ".onnx" from getting an empty id. One suffix
    // is removed at most: "a.onnx.onnx" becomes "a.onnx".
    if (stem.size() > suffix_length &&
        stem.compare(stem.size() - suffix_length, suffix_length, SUFFIX) == 0)
        stem.resize(stem.size() - suffix_length);
    return stem;
}

// Reads the file once and parses the same text twice, first into the configuration, then into the
// facts. It must run before the other steps: the lexicon name comes from the facts and the
// espeak-ng voice from the configuration.
int read_config(kelvomar_voice* voice, const char* config_path, const VoiceLoadOptions& options,
                VoiceLoadError* error) {
    std::string text;
    // Checked before the file is opened, so that a directory or a pipe gets its own message
    // instead of a failed or waiting read.
    if (file_not_regular(config_path))
        return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigOpen, "",
                    "voice configuration is not a regular file: %s",
                    log_escaped(config_path).c_str());
    switch (voice_config_read_file(config_path, &text)) {
        case VoiceConfigFile::NotOpened:
            return fail(error, KELVOMAR_ERR_NOT_FOUND, VoiceLoadStep::ConfigOpen, "",
                        "voice configuration not found: %s", log_escaped(config_path).c_str());
        case VoiceConfigFile::NotRead:
            return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigParse, "",
                        "voice configuration cannot be read: %s", log_escaped(config_path).c_str());
        case VoiceConfigFile::Read:
            break;
    }
    if (voice_config_parse(text.c_str(), &voice->config) != 0)
        return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigParse, "",
                    "voice configuration is not a JSON object: %s",
                    log_escaped(config_path).c_str());
    if (options.phoneme_map_required && voice->config.phoneme_id_map_count == 0)
        return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigParse, "",
                    "voice configuration has no phoneme_id_map: %s",
                    log_escaped(config_path).c_str());
    voice->facts = voice_facts_parse(text.c_str());
    // Without a declaration voice_speaker_count still answers 1, which is only a fallback. This
    // flag lets synth_settings refuse numbers against the count only when the configuration really
    // gave one.
    voice->speakers_declared = voice->facts.num_speakers > 0 || !voice->facts.speakers.empty();
    return KELVOMAR_OK;
}

// Joins the shared espeak-ng, then settles the name the voice is selected by. It needs the
// configuration already read.
int hold_espeak(kelvomar_voice* voice, const VoiceLoadOptions& options, VoiceLoadError* error) {
    const char* data_path = options.espeak_data_path;
    // A null path skips the check, since it asks for espeak-ng's default directory.
    if (options.espeak_data_path_checked && data_path != nullptr && !file_is_directory(data_path))
        return fail(error, KELVOMAR_ERR_ESPEAK, VoiceLoadStep::Espeak, "",
                    "espeak-ng data directory not found: %s", log_escaped(data_path).c_str());
    std::string why;
    const PhonemizerJoin join =
        options.espeak_any_data_path ? PhonemizerJoin::AnyDataPath : PhonemizerJoin::SameDataPath;
    if (phonemizer_acquire(options.espeak_data_path, join, &why) != 0) {
        const char* data =
            options.espeak_data_path != nullptr ? options.espeak_data_path : "espeak-ng's default";
        return fail(error, KELVOMAR_ERR_ESPEAK, VoiceLoadStep::Espeak, why,
                    "espeak-ng unavailable (data: %s): %s", data, why.c_str());
    }
    // Set as soon as the hold is taken and before anything else can fail: if the voice does not
    // resolve below, voice_free sees the flag and gives the hold back.
    voice->holds_espeak = true;
    const char* configured = voice->config.voice;
    // The configured name stands when resolving is switched off; otherwise
    // phonemizer_resolve_voice is given the same string to fill with the resolved one.
    voice->espeak_voice = configured;
    if (options.espeak_voice_resolved &&
        phonemizer_resolve_voice(configured, &voice->espeak_voice) != 0)
        return fail(error, KELVOMAR_ERR_ESPEAK, VoiceLoadStep::Espeak, "",
                    "espeak-ng has no voice or language \"%s\"", log_escaped(configured).c_str());
    return KELVOMAR_OK;
}

// The kinds of names a session lists.
enum class SessionNames { Inputs, Initializers, Outputs };

// Whether the session lists a name of the kind.
bool session_lists(const OrtApi* api, OrtSession* session, SessionNames kind, const char* name) {
    // This is the runtime's shared default allocator, so it is not released here; only the names
    // it hands out are.
    OrtAllocator* allocator = nullptr;
    // A failed query counts as "not listed" here and below, so it does not fail the load; the
    // voice is then treated as lacking that input or output.
    if (OrtStatus* s = api->GetAllocatorWithDefaultOptions(&allocator)) {
        api->ReleaseStatus(s);
        return false;
    }
    size_t count = 0;
    OrtStatus* s = kind == SessionNames::Inputs ? api->SessionGetInputCount(session, &count)
                   : kind == SessionNames::Initializers
                       ? api->SessionGetOverridableInitializerCount(session, &count)
                       : api->SessionGetOutputCount(session, &count);
    if (s != nullptr) {
        api->ReleaseStatus(s);
        return false;
    }
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        char* listed = nullptr;
        s = kind == SessionNames::Inputs ? api->SessionGetInputName(session, i, allocator, &listed)
            : kind == SessionNames::Initializers
                ? api->SessionGetOverridableInitializerName(session, i, allocator, &listed)
                : api->SessionGetOutputName(session, i, allocator, &listed);
        // A name that cannot be read is passed over and the search goes on with the next index.
        if (s != nullptr) {
            api->ReleaseStatus(s);
            continue;
        }
        found = std::strcmp(listed, name) == 0;
        // Each name is a fresh allocation and goes back to the allocator it came from, also when
        // it matched, before the loop condition ends the search.
        allocator->Free(allocator, listed);
    }
    return found;
}

void set_session_options(const OrtApi* api, OrtSessionOptions* options,
                         const VoiceLoadOptions& load) {
    // The setters fail only for invalid values, which these are not.
    auto ignore = [api](OrtStatus* status) {
        // Even an ignored failure status is an object the caller owns, so it is released rather
        // than dropped.
        if (status != nullptr) api->ReleaseStatus(status);
    };
    ignore(api->SetSessionGraphOptimizationLevel(
        options, load.optimise_graph ? ORT_ENABLE_ALL : ORT_DISABLE_ALL));
    // Zero or a negative number leaves the setter uncalled, and the runtime picks its own thread
    // count.
    if (load.intra_op_threads > 0)
        ignore(api->SetIntraOpNumThreads(options, load.intra_op_threads));
    ignore(api->SetInterOpNumThreads(options, 1));
    // The arena and the memory pattern are set explicitly either way, so the outcome does not hang
    // on the runtime's defaults.
    ignore(load.cpu_mem_arena ? api->EnableCpuMemArena(options) : api->DisableCpuMemArena(options));
    ignore(load.mem_pattern ? api->EnableMemPattern(options) : api->DisableMemPattern(options));
    ignore(api->DisableProfiling(options));
}

// Creates the runtime objects in the order they depend on each other: environment, options,
// session, then what the runs need. Each handle is written straight into the voice, so after a
// failure halfway voice_free releases those already made.
int open_model(kelvomar_voice* voice, const char* model_path, const VoiceLoadOptions& options,
               VoiceLoadError* error) {
    const OrtApi* api = runtime_api();
    if (api == nullptr)
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::RuntimeApi, "",
                    "ONNX Runtime does not offer API version %d", KELVOMAR_ORT_API_VERSION);
    // Stored before the first handle is created, because voice_free releases no runtime object
    // while api is null.
    voice->api = api;
    if (OrtStatus* s = runtime_env_create(api, &voice->env)) {
        const std::string message = runtime_message(api, s);
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Runtime, message,
                    "cannot create the runtime: %s: %s", log_escaped(model_path).c_str(),
                    log_escaped(message.c_str()).c_str());
    }
    if (OrtStatus* s = api->CreateSessionOptions(&voice->options)) {
        const std::string message = runtime_message(api, s);
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Runtime, message,
                    "cannot create session options: %s: %s", log_escaped(model_path).c_str(),
                    log_escaped(message.c_str()).c_str());
    }
    set_session_options(api, voice->options, options);

    // The caller is told before the model file is looked at, so this point may be followed by a
    // failure; the session is still null in the voice it sees.
    if (options.on_progress != nullptr)
        options.on_progress(VoiceLoadProgress::ModelOpening, *voice, options.user);
    // The runtime's own open would wait forever on a FIFO without a writer; a
    // missing file is left to the runtime, which names it.
    if (file_not_regular(model_path))
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Model,
                    std::string(model_path) + " is not a regular file",
                    "model is not a regular file: %s", log_escaped(model_path).c_str());
    // A named local, so that it lives until CreateSession has returned and the converted path can
    // rest on it.
    ModelPathBuffer path_buffer;
    if (OrtStatus* s = api->CreateSession(voice->env, model_path_convert(model_path, &path_buffer),
                                          voice->options, &voice->session)) {
        const std::string message = runtime_message(api, s);
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Model, message,
                    "cannot load model: %s: %s", log_escaped(model_path).c_str(),
                    log_escaped(message.c_str()).c_str());
    }
    if (OrtStatus* s =
            api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &voice->memory_info)) {
        const std::string message = runtime_message(api, s);
        return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Model, message,
                    "cannot create memory info: %s: %s", log_escaped(model_path).c_str(),
                    log_escaped(message.c_str()).c_str());
    }
    // The arena keeps every block it grew for the largest concurrent demand
    // unless a run asks it to let go of the free ones; without an arena the
    // runtime frees each run's memory itself.
    if (options.cpu_mem_arena && options.arena_shrink) {
        // run_options stays null when this block is skipped. voice_synthesize_stream also reads
        // it: a non-null value makes the call hand the heap back as well.
        OrtStatus* s = api->CreateRunOptions(&voice->run_options);
        if (s == nullptr)
            s = api->AddRunConfigEntry(voice->run_options,
                                       kOrtRunOptionsConfigEnableMemoryArenaShrinkage, "cpu:0");
        // One check serves both calls above. If only the entry failed, the options already exist
        // in the voice and are released with it.
        if (s != nullptr) {
            const std::string message = runtime_message(api, s);
            return fail(error, KELVOMAR_ERR_MODEL, VoiceLoadStep::Runtime, message,
                        "cannot create run options: %s: %s", log_escaped(model_path).c_str(),
                        log_escaped(message.c_str()).c_str());
        }
    }
    // The runtime lists initializers that can be overridden apart from the required inputs. A
    // "sid" with a default is therefore found only by the second query, which is skipped when the
    // first has matched.
    voice->model_needs_sid = session_lists(api, voice->session, SessionNames::Inputs, "sid");
    voice->model_takes_sid = voice->model_needs_sid ||
                             session_lists(api, voice->session, SessionNames::Initializers, "sid");
    // Without this output synth_settings turns a request for timings into none instead of failing
    // the call.
    voice->model_has_durations =
        session_lists(api, voice->session, SessionNames::Outputs, VOICE_DURATIONS_OUTPUT);
    return KELVOMAR_OK;
}

// The lexicon the configuration names, else the one beside the model when
// there is one; a malformed one fails the load, since every call would say its
// words wrongly, and so does a named one that is missing or outside the
// voice's directory.
int read_voice_lexicon(kelvomar_voice* voice, const char* model_path, VoiceLoadError* error) {
    const VoiceLexiconPath where = voice_lexicon_path(model_path, voice->facts.lexicon);
    if (!where.refused.empty())
        return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigParse, where.refused,
                    "voice configuration: lexicon \"%s\" is refused: %s",
                    log_escaped(voice->facts.lexicon.c_str()).c_str(), where.refused.c_str());
    const std::string& path = where.path;
    // Filled apart from the voice and moved in only after a successful read, so the voice holds
    // either a complete lexicon or null.
    auto lexicon = std::make_unique<Lexicon>();
    std::string why;
    bool missing = false;
    if (lexicon_load(path.c_str(), lexicon.get(), &why, &missing) != 0) {
        // Only the unnamed default may be absent: the load goes on and the lexicon stays null. A
        // default file that exists but cannot be loaded still fails.
        if (missing && !where.named) return KELVOMAR_OK;
        return fail(error, KELVOMAR_ERR_CONFIG, VoiceLoadStep::ConfigParse, why, "%s", why.c_str());
    }
    voice->lexicon = std::move(lexicon);
    return KELVOMAR_OK;
}

}  // namespace

// Runs the steps in the order configuration, lexicon, espeak-ng, model, so that a fault in the
// voice's small files is reported before espeak-ng is joined or the session is created.
int voice_load(const char* model_path, const VoiceLoadOptions& options, kelvomar_voice** out,
               VoiceLoadError* error) {
    *out = nullptr;
    *error = VoiceLoadError{};
    // Declared outside the try block, so the voice is still owned, and then released, when the
    // catch below returns.
    VoiceOwner owner;
    // The empty braces set every handle to null and every flag to false, which voice_free relies
    // on when a load stops early. With nothrow, a failed allocation gives null for the check
    // below.
    owner.voice = new (std::nothrow) kelvomar_voice{};
    if (owner.voice == nullptr)
        return fail(error, KELVOMAR_ERR_NO_MEMORY, VoiceLoadStep::Memory, "",
                    "voice load: out of memory");
    kelvomar_voice* voice = owner.voice;
    try {
        voice->id = model_stem(model_path);
        // The suffix is added to the whole model path: "amy.onnx" is looked up as "amy.onnx.json",
        // not "amy.json".
        const std::string config_path = options.config_path != nullptr
                                            ? std::string(options.config_path)
                                            : std::string(model_path) + ".json";
        int status = read_config(voice, config_path.c_str(), options, error);
        if (status != KELVOMAR_OK) return status;
        if (options.read_lexicon) {
            status = read_voice_lexicon(voice, model_path, error);
            if (status != KELVOMAR_OK) return status;
        }
        // Reported after the lexicon, when one is read. The voice then has its configuration and
        // facts, but espeak_voice is still empty and there is no session.
        if (options.on_progress != nullptr)
            options.on_progress(VoiceLoadProgress::ConfigRead, *voice, options.user);
        status = hold_espeak(voice, options, error);
        if (status != KELVOMAR_OK) return status;
        status = open_model(voice, model_path, options, error);
        if (status != KELVOMAR_OK) return status;
    } catch (const std::bad_alloc&) {
        // Reached when a string, the lexicon or another allocation throws in any step above; the
        // exception ends here and becomes a status.
        return fail(error, KELVOMAR_ERR_NO_MEMORY, VoiceLoadStep::Memory, "",
                    "voice load: out of memory");
    }
    *out = voice;
    // Without this the owner's destructor would free the voice that *out has just received.
    owner.voice = nullptr;
    return KELVOMAR_OK;
}

// Also takes a voice whose load stopped at any step, so each handle is tested before its release.
void voice_free(kelvomar_voice* voice) {
    if (voice == nullptr) return;
    const OrtApi* api = voice->api;
    // The session before its options, the environment last.
    if (api != nullptr) {
        if (voice->session != nullptr) api->ReleaseSession(voice->session);
        if (voice->options != nullptr) api->ReleaseSessionOptions(voice->options);
        if (voice->memory_info != nullptr) api->ReleaseMemoryInfo(voice->memory_info);
        if (voice->run_options != nullptr) api->ReleaseRunOptions(voice->run_options);
        if (voice->env != nullptr) api->ReleaseEnv(voice->env);
    }
    // Only a voice that took a hold gives one back, which keeps acquires and releases of the
    // shared espeak-ng balanced.
    if (voice->holds_espeak) phonemizer_release();
    // Frees the lexicon too, through its unique_ptr.
    delete voice;
}

// The larger of the declared number and the length of the name list, and at least 1: a declared 1
// with three names gives 3, and neither gives 1.
int voice_speaker_count(const kelvomar_voice& voice) {
    int count = voice.facts.num_speakers;
    const int named = static_cast<int>(voice.facts.speakers.size());
    if (named > count) count = named;
    return count > 0 ? count : 1;
}

// A speaker's number is its index in the list. With "a", "", "c" the name "c" is 2: the empty
// entry keeps its place but matches no name, not even an empty one. If a name occurs twice, the
// lower number wins.
int voice_speaker_id(const kelvomar_voice& voice, const char* name) {
    for (size_t i = 0; i < voice.facts.speakers.size(); ++i) {
        if (!voice.facts.speakers[i].empty() && voice.facts.speakers[i] == name)
            return static_cast<int>(i);
    }
    // synth_settings reports this as an unknown speaker, while item_voice goes on to look among
    // the call's other voices.
    return -1;
}
