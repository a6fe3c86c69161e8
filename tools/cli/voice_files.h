// Where voices are on disk: the bundled demo voice, and the voices a
// directory holds, found the same way by serve --voices and the voices
// command.
#pragma once

#include <string>
#include <vector>

bool cli_file_readable(const std::string& path);

// The demo voice's model: where an install puts it relative to the
// executable, beside the executable, then in the source tree. Empty when none
// is there, with the places looked at in *looked.
std::string cli_find_demo_voice(const std::string& exe_dir, std::string* looked);

// What a voices directory holds.
struct CliVoiceFiles {
    std::vector<std::string> models;    // each with its configuration beside it
    std::vector<std::string> unusable;  // models without MODEL.json
};

// The models (*.onnx) in dir and in its subdirectories one level down
// (voices/NAME/NAME.onnx), sorted by path so the order never depends on the
// file system. False when dir cannot be read.
bool cli_voice_files(const std::string& dir, CliVoiceFiles* out);
