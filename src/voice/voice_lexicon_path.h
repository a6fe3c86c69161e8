// Where a voice's own lexicon is: the file its configuration's "lexicon"
// member names, confined to the model's directory, else the file beside the
// model. The configuration comes with the voice, not from the host, so the
// name may never lead out of the voice's directory.
#pragma once

#include <string>

struct VoiceLexiconPath {
    std::string path;     // the file to read; "" when refused
    bool named = false;   // the configuration named it: it must exist
    std::string refused;  // why a named one is not taken; "" when it is
};

// model_path: the voice's model file; named: the configuration's "lexicon"
// member ("" when absent). A named file must be a plain file name (no
// directory, no "..", not absolute) whose real path, links followed, is in
// the model's real directory.
VoiceLexiconPath voice_lexicon_path(const char* model_path, const std::string& named);
