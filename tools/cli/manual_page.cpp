// Makes the manual page at build time: the page's template with its options
// from the option table, so the page and the help never say different things.
//
//   kelvomar-tts-manual TEMPLATE OUTPUT
//
// The template's line ".\" options" is replaced by the options.
#include <cstdio>

#include "tools/cli/page_template.h"
#include "tools/cli/usage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvomar-tts-manual TEMPLATE OUTPUT\n");
        return 2;
    }
    return cli_fill_template("kelvomar-tts-manual", argv[1], ".\\\" options", cli_manual_options(),
                             argv[2]);
}
