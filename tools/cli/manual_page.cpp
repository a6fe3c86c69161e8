// Makes the manual page at build time: the page's template with its options
// from the option table, so the page and the help never say different things.
//
//   kelvomar-tts-manual TEMPLATE OUTPUT
//
// The template's line ".\" options" is replaced by the options.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/cli/usage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvomar-tts-manual TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ostringstream page;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line == ".\\\" options") {
            page << cli_manual_options();
            placed = true;
        } else {
            page << line << '\n';
        }
    }
    if (!in.eof() || !placed) {
        std::fprintf(stderr, "kelvomar-tts-manual: %s: no '.\\\" options' line\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page.str();
    out.close();
    return out ? 0 : 1;
}
