// Loading the voices a command holds, and what is said about those left out.
#include "tools/cli/voice_set.h"

#include <cstring>

#include "tools/cli/exit_status.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/voice_files.h"
#include "tools/cli/voice_loading.h"

namespace {

// A voice of a directory left out, said as a warning.
void report_skipped(const std::string& model, const std::string& why, CliVoiceSet* set) {
    ++set->skipped;
    cli_log_tool(KELVOMAR_LOG_WARNING, "skipped the voice " + model + ": " + why);
}

// The model already served under the id of voice, or nullptr.
const std::string* same_id(const CliVoiceSet& set, const kelvomar_voice* voice) {
    for (size_t i = 0; i < set.voices.size(); ++i)
        if (std::strcmp(kelvomar_voice_id(set.voices[i]), kelvomar_voice_id(voice)) == 0)
            return &set.models[i];
    return nullptr;
}

// Loads one model into the set. A voice of a directory (found) that cannot be
// served is skipped; another fails the start. 0 or CLI_EXIT_FAILED.
int add_voice(const CliOptions& o, const std::string& exe_dir, const std::string& model,
              const std::string& config, bool found, CliVoiceSet* set) {
    kelvomar_voice* voice = nullptr;
    const int status = cli_load_voice(model, config, o, exe_dir, &voice);
    if (status != KELVOMAR_OK) {
        if (!found) {
            cli_report_failure("cannot load the voice " + model, status);
            return CLI_EXIT_FAILED;
        }
        report_skipped(model,
                       std::string(kelvomar_status_message(status)) + " (status " +
                           std::to_string(status) + ")",
                       set);
        return 0;
    }
    // A voice is asked for by its id: two with one id would hide one.
    if (const std::string* first = same_id(*set, voice)) {
        const std::string why = std::string("the id ") + kelvomar_voice_id(voice) +
                                " is served already, from " + *first;
        kelvomar_voice_free(voice);
        if (found) {
            report_skipped(model, why, set);
            return 0;
        }
        cli_log_tool(KELVOMAR_LOG_ERROR, "cannot serve the voice " + model + ": " + why);
        return CLI_EXIT_FAILED;
    }
    set->voices.push_back(voice);
    set->models.push_back(model);
    return 0;
}

int add_directory(const CliOptions& o, const std::string& exe_dir, const std::string& dir,
                  CliVoiceSet* set) {
    CliVoiceFiles files;
    if (!cli_voice_files(dir, &files)) {
        cli_log_tool(KELVOMAR_LOG_ERROR, "cannot read the voices directory " + dir);
        return CLI_EXIT_FAILED;
    }
    for (const std::string& model : files.unusable)
        report_skipped(model, "no configuration " + model + ".json beside it", set);
    for (const std::string& model : files.models)
        if (add_voice(o, exe_dir, model, std::string(), true, set) != 0) return CLI_EXIT_FAILED;
    return 0;
}

}  // namespace

CliVoiceSet::~CliVoiceSet() {
    for (kelvomar_voice* voice : voices) kelvomar_voice_free(voice);
}

int cli_load_voice_set(const CliOptions& o, const std::string& exe_dir, CliVoiceSet* set) {
    if (!o.model.empty() || o.voice_sources.empty()) {
        const std::string model = cli_default_model(o, exe_dir);
        if (model.empty()) return CLI_EXIT_FAILED;
        if (add_voice(o, exe_dir, model, o.config, false, set) != 0) return CLI_EXIT_FAILED;
    }
    for (const CliVoiceSource& source : o.voice_sources) {
        const int status = source.directory
                               ? add_directory(o, exe_dir, source.path, set)
                               : add_voice(o, exe_dir, source.path, std::string(), false, set);
        if (status != 0) return CLI_EXIT_FAILED;
    }
    return 0;
}
