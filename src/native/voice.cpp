// Loading and releasing voices of the native interface, and their facts.
#include "native/voice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/build_config.h"
#include "engine/engine_state.h"
#include "log/log.h"
#include "native/params.h"
#include "native/status.h"
#include "phonemes/phonemizer.h"
#include "platform/file.h"
#include "platform/model_path.h"

namespace {

// Loads a voice in steps that go from cheap checks to costly ones: parameters, files,
// configuration, espeak-ng, then the ONNX Runtime session. Everything acquired is recorded in the
// kelvomar_voice at once, and a VoiceOwner holds that object until loading has succeeded, so a
// failure at any step releases just what exists through voice_release. The same function serves
// kelvomar_voice_free. The remaining calls read facts from the loaded voice and accept null.
void voice_release(kelvomar_voice* voice) {
    const OrtApi* api = voice->api;
    if (api != nullptr) {
        // The session goes first and the environment last, as a session must not outlive the
        // environment it was created in.
        if (voice->session != nullptr) api->ReleaseSession(voice->session);
        if (voice->options != nullptr) api->ReleaseSessionOptions(voice->options);
        if (voice->memory_info != nullptr) api->ReleaseMemoryInfo(voice->memory_info);
        if (voice->env != nullptr) api->ReleaseEnv(voice->env);
    }
    // Only a voice that acquired the phonemizer gives it back, which keeps the two calls paired
    // when loading failed earlier.
    if (voice->holds_espeak) phonemizer_release();
    delete voice;
}

// Releases a partly loaded voice on each early return of kelvomar_voice_load. Setting voice to
// null hands the object over.
struct VoiceOwner {
    kelvomar_voice* voice = nullptr;
    ~VoiceOwner() {
        if (voice != nullptr) voice_release(voice);
    }
};

// The whole file, or false when it cannot be opened or read.
bool read_text_file(const char* path, std::string* text) {
    FILE* f = file_open_regular(path);
    if (f == nullptr) return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // partly read configuration is not taken for a whole one.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Tries an actual open, so a file that exists but may not be read counts as unreadable too.
bool file_readable(const char* path) {
    FILE* f = file_open_regular(path);
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Takes ownership of status, which must not be null, and turns it into a recorded failure.
int runtime_failure(const OrtApi* api, OrtStatus* status, const char* what, const char* path) {
    // The message belongs to the status, so it is copied before the status is released.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return status_fail(KELVOMAR_ERR_MODEL, "%s: %s: %s", what, path, message.c_str());
}

// The model path without its directory and a final ".onnx".
std::string model_stem(const char* model_path) {
    // Moves past each separator, ending after the last: "/voices/de-low.onnx" leaves
    // "de-low.onnx", then "de-low". A path without a separator is used whole.
    const char* name = model_path;
    for (const char* p = model_path; *p != '\0'; ++p) {
#ifdef _WIN32
        // The colon covers a drive without a slash, as in "C:de-low.onnx".
        const bool separator = *p == '/' || *p == '\\' || *p == ':';
#else
        const bool separator = *p == '/';
#endif
        if (separator) name = p + 1;
    }
    std::string stem(name);
    constexpr const char* SUFFIX = ".onnx";
    const size_t suffix_length = std::strlen(SUFFIX);
    // The strict comparison keeps a file named just ".onnx" from ending up with an empty stem.
    if (stem.size() > suffix_length &&
        stem.compare(stem.size() - suffix_length, suffix_length, SUFFIX) == 0)
        stem.resize(stem.size() - suffix_length);
    return stem;
}

// Whether the session has an input (or an overridable initializer) named name.
bool session_has_input(const OrtApi* api, OrtSession* session, const char* name, bool required) {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* s = api->GetAllocatorWithDefaultOptions(&allocator)) {
        api->ReleaseStatus(s);
        return false;
    }
    size_t count = 0;
    OrtStatus* s = required ? api->SessionGetInputCount(session, &count)
                            : api->SessionGetOverridableInitializerCount(session, &count);
    if (s != nullptr) {
        api->ReleaseStatus(s);
        return false;
    }
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        char* input = nullptr;
        s = required ? api->SessionGetInputName(session, i, allocator, &input)
                     : api->SessionGetOverridableInitializerName(session, i, allocator, &input);
        if (s != nullptr) {
            // A name that cannot be fetched is skipped, and the search goes on with the next.
            api->ReleaseStatus(s);
            continue;
        }
        found = std::strcmp(input, name) == 0;
        // The runtime allocated the name with this allocator, so it has to be freed through it.
        // The default allocator itself is not ours to release.
        allocator->Free(allocator, input);
    }
    return found;
}

// Creates the runtime's objects of the voice. Returns a status code.
int voice_open_model(kelvomar_voice* voice, const char* model_path,
                     const kelvomar_voice_params& params) {
    // Comes before the environment is created, while engine_telemetry_env_off below needs the
    // finished environment.
    engine_telemetry_default_off();
    const OrtApi* api = OrtGetApiBase()->GetApi(KELVOMAR_ORT_API_VERSION);
    // GetApi returns null when the runtime library found is too old for the API version asked for.
    if (api == nullptr)
        return status_fail(KELVOMAR_ERR_MODEL, "ONNX Runtime does not offer API version %d",
                           KELVOMAR_ORT_API_VERSION);
    // Stored before anything is created, because voice_release frees no runtime object without it.
    voice->api = api;
    OrtStatus* s = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kelvomar-tts", &voice->env);
    if (s != nullptr) return runtime_failure(api, s, "cannot create the runtime", model_path);
    engine_telemetry_env_off(api, voice->env);
    s = api->CreateSessionOptions(&voice->options);
    if (s != nullptr) return runtime_failure(api, s, "cannot create session options", model_path);
    OrtSessionOptions* options = voice->options;
    // The option setters fail only for invalid values, which these are not.
    auto ignore = [api](OrtStatus* status) {
        if (status != nullptr) api->ReleaseStatus(status);
    };
    ignore(api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    // 0 leaves the number of threads to the runtime.
    if (params.intra_op_threads > 0)
        ignore(api->SetIntraOpNumThreads(options, params.intra_op_threads));
    // Inter-op threads serve only the parallel execution mode, which is not switched on here.
    ignore(api->SetInterOpNumThreads(options, 1));
    ignore(params.cpu_mem_arena ? api->EnableCpuMemArena(options)
                                : api->DisableCpuMemArena(options));
    ignore(params.mem_pattern ? api->EnableMemPattern(options) : api->DisableMemPattern(options));
    ignore(api->DisableProfiling(options));

    // Declared outside the call so that a converted path stays alive while the session is created;
    // the runtime takes wide-character paths on Windows.
    ModelPathBuffer path_buffer;
    s = api->CreateSession(voice->env, model_path_convert(model_path, &path_buffer), options,
                           &voice->session);
    if (s != nullptr) return runtime_failure(api, s, "cannot load model", model_path);
    s = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &voice->memory_info);
    if (s != nullptr) return runtime_failure(api, s, "cannot create memory info", model_path);

    // A model with "sid" as a plain input cannot run without a speaker id. One that has it as an
    // overridable initializer accepts an id but has a default, so it takes sid without needing it.
    voice->model_needs_sid = session_has_input(api, voice->session, "sid", true);
    voice->model_takes_sid =
        voice->model_needs_sid || session_has_input(api, voice->session, "sid", false);
    return KELVOMAR_OK;
}

}  // namespace

extern "C" TTS_API void kelvomar_voice_params_default(kelvomar_voice_params* params) {
    if (params == nullptr) return;
    *params = kelvomar_voice_params{};
    // Lets params_merge recognise which layout of the structure it is given.
    params->struct_size = sizeof *params;
    // Measured on the VITS-sized benchmark model (bench/README.md): the arena
    // is as fast or faster and lowers the peak; the memory pattern only adds
    // to the peak, as every sentence brings a new input shape to plan for.
    params->cpu_mem_arena = 1;
    params->mem_pattern = 0;
}

// On success the caller owns *out and frees it with kelvomar_voice_free. On failure *out is null,
// unless out itself was, and the detail is in kelvomar_last_error.
extern "C" TTS_API int kelvomar_voice_load(const char* model_path,
                                           const kelvomar_voice_params* params,
                                           kelvomar_voice** out) {
    if (out == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: no result pointer");
    *out = nullptr;
    if (model_path == nullptr || model_path[0] == '\0')
        return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: no model path");
    kelvomar_voice_params p;
    // Defaults go in first, so p is complete before the caller's values are merged over it. The
    // message below reads params->struct_size, so a null params must not make params_merge fail.
    kelvomar_voice_params_default(&p);
    if (!params_merge(params, &p))
        return status_fail(KELVOMAR_ERR_ARGUMENT,
                           "voice load: struct_size %llu is not one of this library's",
                           static_cast<unsigned long long>(params->struct_size));

    if (p.intra_op_threads < 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "voice load: intra_op_threads %d is below 0",
                           p.intra_op_threads);
    // A FIFO or a device would hold or confuse the runtime's reading.
    if (file_not_regular(model_path))
        return status_fail(KELVOMAR_ERR_MODEL, "model is not a regular file: %s", model_path);
    // Checked here so that a missing model is reported as not found rather than as a model the
    // runtime cannot load.
    if (!file_readable(model_path))
        return status_fail(KELVOMAR_ERR_NOT_FOUND, "model file not found: %s", model_path);
    // Without a path of its own the configuration is looked for beside the model: "de-low.onnx"
    // goes with "de-low.onnx.json".
    const std::string config_path =
        p.config_path != nullptr ? std::string(p.config_path) : std::string(model_path) + ".json";
    std::string text;
    if (file_not_regular(config_path.c_str()))
        return status_fail(KELVOMAR_ERR_CONFIG, "voice configuration is not a regular file: %s",
                           config_path.c_str());
    if (!read_text_file(config_path.c_str(), &text))
        return status_fail(KELVOMAR_ERR_NOT_FOUND, "voice configuration not found: %s",
                           config_path.c_str());

    // From here on, each return before the handover at the end releases the voice.
    VoiceOwner owner;
    owner.voice = new (std::nothrow) kelvomar_voice{};
    if (owner.voice == nullptr)
        return status_fail(KELVOMAR_ERR_NO_MEMORY, "voice load: out of memory");
    kelvomar_voice* voice = owner.voice;
    if (voice_config_parse(text.c_str(), &voice->config) != 0)
        return status_fail(KELVOMAR_ERR_CONFIG, "voice configuration is not a JSON object: %s",
                           config_path.c_str());
    // Without this map phonemes could not be turned into the ids the model takes, so the voice is
    // refused now rather than at its first sentence.
    if (voice->config.phoneme_id_map_count == 0)
        return status_fail(KELVOMAR_ERR_CONFIG, "voice configuration has no phoneme_id_map: %s",
                           config_path.c_str());
    voice->facts = voice_facts_parse(text.c_str());
    voice->id = model_stem(model_path);
    // Keeps apart a configuration that states its speakers and one that says nothing, which
    // kelvomar_voice_speaker_count reports as 1 in either case if there is just one.
    voice->speakers_declared = voice->facts.num_speakers > 0 || !voice->facts.speakers.empty();

    // Set when espeak-ng already runs with different data, which gets a message of its own.
    bool other_path = false;
    if (phonemizer_acquire(p.espeak_data_path, &other_path) != 0) {
        if (other_path)
            return status_fail(KELVOMAR_ERR_ESPEAK,
                               "espeak-ng already runs with another data directory than %s",
                               p.espeak_data_path);
        return status_fail(KELVOMAR_ERR_ESPEAK,
                           "espeak-ng cannot be loaded or initialised (data: %s)",
                           p.espeak_data_path != nullptr ? p.espeak_data_path : "default");
    }
    // Set only after the acquire succeeded, and before the model is opened, so that a model
    // failure still gives espeak-ng back.
    voice->holds_espeak = true;

    const int status = voice_open_model(voice, model_path, p);
    // voice_open_model has already recorded the detail; another status_fail would overwrite it.
    if (status != KELVOMAR_OK) return status;
    log_line(KELVOMAR_LOG_INFO, "Loaded voice %s: espeak voice %s, %d Hz, %d speakers\n",
             model_path, voice->config.voice, voice->config.sample_rate,
             kelvomar_voice_speaker_count(voice));
    *out = voice;
    // The caller owns the voice now; without this line the destructor would free what *out points
    // to.
    owner.voice = nullptr;
    return KELVOMAR_OK;
}

extern "C" TTS_API void kelvomar_voice_free(kelvomar_voice* voice) {
    if (voice != nullptr) voice_release(voice);
}

extern "C" TTS_API int kelvomar_voice_sample_rate(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->config.sample_rate : 0;
}

// The larger of the declared number and the length of the name list, and at least 1: a declared 2
// with five names gives 5, and neither gives 1.
extern "C" TTS_API int kelvomar_voice_speaker_count(const kelvomar_voice* voice) {
    if (voice == nullptr) return 0;
    int count = voice->facts.num_speakers;
    const int named = static_cast<int>(voice->facts.speakers.size());
    if (named > count) count = named;
    return count > 0 ? count : 1;
}

// Ids are positions in the name list. Null also stands for a speaker without a name, which can be
// an id below the speaker count. The pointer belongs to the voice.
extern "C" TTS_API const char* kelvomar_voice_speaker_name(const kelvomar_voice* voice, int id) {
    if (voice == nullptr || id < 0 || static_cast<size_t>(id) >= voice->facts.speakers.size())
        return nullptr;
    const std::string& name = voice->facts.speakers[static_cast<size_t>(id)];
    return name.empty() ? nullptr : name.c_str();
}

extern "C" TTS_API int kelvomar_voice_speaker_id(const kelvomar_voice* voice, const char* name) {
    if (voice == nullptr || name == nullptr) return -1;
    for (size_t i = 0; i < voice->facts.speakers.size(); ++i) {
        // Unnamed entries are skipped, so an empty name finds nobody. The comparison is exact, and
        // the lowest id wins among equal names.
        if (!voice->facts.speakers[i].empty() && voice->facts.speakers[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

extern "C" TTS_API const char* kelvomar_voice_id(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->id.c_str() : "";
}

extern "C" TTS_API const char* kelvomar_voice_espeak_voice(const kelvomar_voice* voice) {
    return voice != nullptr ? voice->config.voice : "";
}

// Falls back to the espeak voice's name when the configuration states no language. Either pointer
// is valid only as long as the voice.
extern "C" TTS_API const char* kelvomar_voice_language(const kelvomar_voice* voice) {
    if (voice == nullptr) return "";
    return voice->facts.language.empty() ? voice->config.voice : voice->facts.language.c_str();
}

extern "C" TTS_API const char* kelvomar_version(void) {
    return KELVOMAR_VERSION;
}
