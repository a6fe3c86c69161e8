// Fills a template's marker line at build time (page_template.h).
#include "tools/cli/page_template.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Copies the template line by line into memory, swapping marker lines for the text, and opens the
// output only after the whole template has passed, so a bad template leaves an existing output
// untouched.
int cli_fill_template(const char* program, const char* template_path, const char* marker,
                      const std::string& text, const char* output_path) {
    std::ifstream in(template_path);
    std::ostringstream page;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line == marker) {
            page << text;
            placed = true;
        } else {
            page << line << '\n';
        }
    }
    // An unopened file or a read error ends the loop without setting eof.
    if (!in.eof() || !placed) {
        std::fprintf(stderr, "%s: %s: no '%s' line\n", program, template_path, marker);
        return 1;
    }
    std::ofstream out(output_path, std::ios::binary);
    out << page.str();
    // Closing flushes, so a late write error shows in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, output_path);
        return 1;
    }
    return 0;
}
