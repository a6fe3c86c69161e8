// Reading an options file (serve --options-file): one option a line, as
// `name = value` or a bare `name` for a flag, `#` starting a comment line.
// Only the lines are read here; the option table judges the names.
#pragma once

#include <string>
#include <vector>

struct CliFileLine {
    int line;  // from 1
    std::string name;
    std::string value;
    bool has_value;
};

// The option lines of the file at path, blank and comment lines left out.
// False with *error ("cannot read ...", "LINE: ...") when the file cannot be
// read or a line is not an option line.
bool cli_read_options_file(const std::string& path, std::vector<CliFileLine>* lines,
                           std::string* error);
