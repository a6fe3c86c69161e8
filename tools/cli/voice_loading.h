// Loading the voice the options name (or the bundled demo voice) through the
// native interface, and the tool's line for a failed library call.
#pragma once

#include <string>

#include "kelvomar.h"
#include "tools/cli/options.h"

// espeak-ng's data directory when the options name none: empty for
// espeak-ng's own default.
std::string cli_espeak_path(const CliOptions& options, const std::string& exe_dir);

// "kelvomar-tts: WHAT: MESSAGE (status N)": the library has logged the detail.
void cli_report_failure(const std::string& what, int status);

// Loads model (with config, or MODEL.json when config is empty) with the
// options' espeak-ng data and threads. A kelvomar status; the library has
// logged a failure.
int cli_load_voice(const std::string& model, const std::string& config, const CliOptions& options,
                   const std::string& exe_dir, kelvomar_voice** out);

// The model the options name, else the demo voice; empty after a message.
std::string cli_default_model(const CliOptions& options, const std::string& exe_dir);

// A voice, released at the end of the scope.
struct CliVoice {
    kelvomar_voice* voice = nullptr;
    std::string model;  // the path it was loaded from
    CliVoice() = default;
    CliVoice(const CliVoice&) = delete;
    CliVoice& operator=(const CliVoice&) = delete;
    ~CliVoice() { kelvomar_voice_free(voice); }

    // Loads the options' voice. 0, or the failure's exit status after a message.
    int load(const CliOptions& options, const std::string& exe_dir);
};
