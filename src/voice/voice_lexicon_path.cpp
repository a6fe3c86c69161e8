// Resolves a voice's lexicon file inside its directory.
#include "voice/voice_lexicon_path.h"

#include <filesystem>
#include <system_error>

#include "lexicon/lexicon_file.h"

namespace {

namespace fs = std::filesystem;

// Longest file name the usual file systems hold.
constexpr size_t NAME_MAX_BYTES = 255;

// Why name cannot be a file name beside the model; "" when it can. Both
// separators and ':' (a drive or a stream on Windows) are refused on every
// platform, so a voice's directory means the same everywhere.
std::string plain_name_fault(const std::string& name) {
    if (name.size() > NAME_MAX_BYTES) return "it is longer than a file name";
    if (name == "." || name == "..") return "it names a directory";
    if (name.find_first_of("/\\:") != std::string::npos)
        return "it is not a file name beside the model";
    return "";
}

// Whether path, links followed, lies inside dir (also followed).
bool inside(const fs::path& dir, const fs::path& path) {
    std::error_code ec;
    const fs::path real_dir = fs::canonical(dir, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return true;  // absent: the reader says it is missing
    return real.parent_path() == real_dir;
}

}  // namespace

VoiceLexiconPath voice_lexicon_path(const char* model_path, const std::string& named) {
    VoiceLexiconPath out;
    if (named.empty()) {
        out.path = lexicon_path_for_model(model_path);
        return out;
    }
    out.named = true;
    const std::string fault = plain_name_fault(named);
    if (!fault.empty()) {
        out.refused = fault;
        return out;
    }
    // Narrow paths as the library opens them (the ANSI code page on Windows).
    fs::path dir = fs::path(model_path).parent_path();
    if (dir.empty()) dir = ".";
    const fs::path path = dir / fs::path(named);
    if (!inside(dir, path)) {
        out.refused = "it leads out of the voice's directory";
        return out;
    }
    out.path = path.string();
    return out;
}
