// The lines of an options file: names and values, trimmed.
#include "tools/cli/options_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// An administrator's file of a few dozen lines; anything near this is not one.
constexpr size_t OPTIONS_FILE_MAX_BYTES = 1 << 20;

// Lets unique_ptr close the file on every return path; it is not called for a null pointer.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string trim(const std::string& s) {
    const char* blank = " \t\r";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    // For " a b\r" first is 1 and the last non-blank is 3, so the length is 3: "a b".
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// One line: 0 for a blank or comment line, 1 for an option, -1 for a mistake.
int read_line(const std::string& text, int number, CliFileLine* out, std::string* error) {
    const std::string line = trim(text);
    if (line.empty() || line[0] == '#') return 0;
    // Parsers may read a value through c_str(), which would end at the NUL and hide the rest.
    if (line.find('\0') != std::string::npos) {
        *error = std::to_string(number) + ": the line holds a NUL byte";
        return -1;
    }
    // The first '=' splits the line, so "a=b=c" gives the name "a" and the value "b=c". Without
    // one, substr takes the whole line as the name.
    const size_t eq = line.find('=');
    out->line = number;
    out->has_value = eq != std::string::npos;
    out->name = trim(line.substr(0, eq));
    out->value = out->has_value ? trim(line.substr(eq + 1)) : std::string();
    if (out->name.empty()) {
        *error = std::to_string(number) + ": a value without an option name";
        return -1;
    }
    return 1;
}

}  // namespace

bool cli_read_options_file(const std::string& path, std::vector<CliFileLine>* lines,
                           std::string* error) {
    // Binary mode leaves a '\r' before each newline on every platform; trim removes it.
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *error = "cannot read the options file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        text.append(buffer, n);
        // Tested after each block, so the text never grows more than one buffer past the limit.
        if (text.size() > OPTIONS_FILE_MAX_BYTES) {
            *error = "the options file " + path + " is larger than 1 MiB";
            return false;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(f.get())) {
        *error = "cannot read the options file " + path + ": " + std::strerror(errno);
        return false;
    }
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line need not end in a newline.
        if (end == std::string::npos) end = text.size();
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        CliFileLine line;
        const int kind = read_line(text.substr(start, end - start), number, &line, error);
        // read_line's message starts with the line number, so this makes "FILE:LINE: ...".
        if (kind < 0) {
            *error = path + ":" + *error;
            return false;
        }
        if (kind > 0) lines->push_back(line);
        // After a final newline start equals the size and the loop ends, without an extra empty
        // line.
        start = end + 1;
    }
    return true;
}
