// The voices a command holds at once (serve's, the voices listing's): from
// --model, --voice and --voices, each loaded once, each id once.
#pragma once

#include <string>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/options.h"

struct CliVoiceSet {
    std::vector<kelvomar_voice*> voices;  // in the order they are served
    std::vector<std::string> models;      // the path each was loaded from
    int skipped = 0;                      // models of a directory left out
    CliVoiceSet() = default;
    CliVoiceSet(const CliVoiceSet&) = delete;
    CliVoiceSet& operator=(const CliVoiceSet&) = delete;
    ~CliVoiceSet();
};

// Loads --model (or the demo voice, when nothing else is named), each
// --voice, and every model of each --voices directory. A voice named by
// itself that fails to load fails the whole; one found in a directory is
// reported and skipped, so the set may be empty. 0, or CLI_EXIT_FAILED after a
// message.
int cli_load_voice_set(const CliOptions& options, const std::string& exe_dir, CliVoiceSet* set);
