// Finding voice models on disk.
#include "tools/cli/voice_files.h"

#include <algorithm>
#include <cstdio>

#include "tools/cli/platform.h"

// The installed data directory relative to the installed executable's.
#ifndef KELVOMAR_BIN_TO_DATA
#define KELVOMAR_BIN_TO_DATA "../share"
#endif

namespace {

// Compares the last five characters, case included: "demo.onnx" passes, while "demo.ONNX",
// "demo.onnx.json" and a bare ".onnx" do not, the last because the name must be longer than the
// extension.
bool is_model_name(const std::string& name) {
    static const std::string ext = ".onnx";
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
    // "voices/" and "a.onnx" give "voices/a.onnx", without a doubled slash; an empty dir leaves
    // the name as it is.
    if (dir.empty() || dir.back() == '/') return dir + name;
#if defined(_WIN32)
    if (dir.back() == '\\') return dir + name;
#endif
    return dir + "/" + name;
}

// Sorted names of dir; empty when it cannot be read.
std::vector<std::string> sorted_names(const std::string& dir, bool* readable) {
    std::vector<std::string> names;
    *readable = cli_list_dir(dir, &names);
    std::sort(names.begin(), names.end());
    return names;
}

void add_model(const std::string& path, CliVoiceFiles* out) {
    if (cli_dir_exists(path)) return;  // a directory named like a model
    (cli_file_readable(path + ".json") ? out->models : out->unusable).push_back(path);
}

}  // namespace

// Tries a real open, so a file that exists but may not be read counts as absent. On Linux such an
// open can succeed on a directory too, which is why add_model rules directories out first.
bool cli_file_readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string cli_find_demo_voice(const std::string& exe_dir, std::string* looked) {
    const std::string candidates[] = {
        exe_dir + "/" KELVOMAR_BIN_TO_DATA "/kelvomar-tts/voices/demo/demo.onnx",
        exe_dir + "/voices/demo/demo.onnx",
#if defined(KELVOMAR_SOURCE_DIR)
        std::string(KELVOMAR_SOURCE_DIR) + "/voices/demo/demo.onnx",
#endif
    };
    // The first readable candidate wins. Each one that fails is appended to *looked, separated by
    // ", ", so after a miss it holds the whole list for the caller's message.
    for (const std::string& c : candidates) {
        if (cli_file_readable(c)) return c;
        if (!looked->empty()) *looked += ", ";
        *looked += c;
    }
    return std::string();
}

bool cli_voice_files(const std::string& dir, CliVoiceFiles* out) {
    bool readable = false;
    const std::vector<std::string> names = sorted_names(dir, &readable);
    if (!readable) return false;
    std::vector<std::string> found;
    for (const std::string& name : names) {
        const std::string path = join(dir, name);
        // The name is tested before the kind, so a directory called "x.onnx" is never searched;
        // add_model drops it later.
        if (is_model_name(name)) {
            found.push_back(path);
        } else if (cli_dir_exists(path)) {
            bool sub_readable = false;
            for (const std::string& inner : sorted_names(path, &sub_readable))
                if (is_model_name(inner)) found.push_back(join(path, inner));
        }
    }
    // Sorting each listing is not enough: the names "a" and "a-b.onnx" would yield "a/x.onnx"
    // first, yet as whole paths "a-b.onnx" comes before it, since '-' sorts below '/'.
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) add_model(path, out);
    return true;
}
