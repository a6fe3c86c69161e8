// Lexicon files: read whole (they are bounded), then parsed.
#include "lexicon/lexicon_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Reads a lexicon file into memory in blocks and hands the bytes to lexicon_parse, putting the
// path in front of the parser's reason when it fails.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int lexicon_load(const char* path, Lexicon* out, std::string* error, bool* not_found) {
    *not_found = false;
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path, "rb"));
    if (!f) {
        *not_found = errno == ENOENT;
        *error = std::string("cannot open lexicon ") + path + ": " + std::strerror(errno);
        return -1;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        text.append(buf, n);
        // Tested after each block, so text goes past LEXICON_MAX_BYTES by at most one buffer,
        // 65536 bytes, however long the file is.
        if (text.size() > LEXICON_MAX_BYTES) break;
    }
    // fread gives 0 at the end and on an error alike; ferror tells them apart.
    if (std::ferror(f.get())) {
        *error = std::string("cannot read lexicon ") + path;
        return -1;
    }
    std::string why;
    if (lexicon_parse(text.data(), text.size(), out, &why) != 0) {
        *error = std::string("lexicon ") + path + " " + why;
        return -1;
    }
    return 0;
}

std::string lexicon_path_for_model(const char* model_path) {
    return std::string(model_path) + ".lexicon.tsv";
}
