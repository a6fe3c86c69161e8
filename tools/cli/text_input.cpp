// Reading speak's text: bounded, from standard input or a file.
#include "tools/cli/text_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/cli/exit_status.h"
#include "tools/cli/platform.h"

namespace {

// Reads a stream up to one byte beyond the text limit, then stops: an endless
// one must not grow without bound. *cut tells whether more came than is
// spoken.
bool read_bounded(FILE* in, std::string* text, bool* cut) {
    char buf[65536];
    while (text->size() <= CLI_TEXT_LIMIT) {
        const size_t want = std::min(sizeof buf, CLI_TEXT_LIMIT + 1 - text->size());
        const size_t n = std::fread(buf, 1, want, in);
        if (n == 0) break;
        text->append(buf, n);
    }
    *cut = text->size() > CLI_TEXT_LIMIT;
    if (*cut) text->resize(CLI_TEXT_LIMIT);
    return !std::ferror(in);
}

}  // namespace

bool cli_is_blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

int cli_read_text(CliOptions* o) {
    if (!o->from_stdin && o->text_file.empty()) return 0;
    FILE* in = stdin;
    if (o->from_stdin) {
        // Waiting silently on a terminal looks like a hang; "-" asks for it.
        if (cli_stream_is_terminal(stdin) && !o->dash)
            return cli_usage_error(CLI_SPEAK, "no text given");
    } else {
        in = std::fopen(o->text_file.c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "kelvomar-tts: cannot open %s: %s\n", o->text_file.c_str(),
                         std::strerror(errno));
            return CLI_EXIT_FAILED;
        }
    }
    bool cut = false;
    const bool ok = read_bounded(in, &o->text, &cut);
    if (in != stdin) std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "kelvomar-tts: cannot read %s\n",
                     o->from_stdin ? "standard input" : o->text_file.c_str());
        return CLI_EXIT_FAILED;
    }
    if (cut)
        std::fprintf(stderr,
                     "kelvomar-tts: the text is longer than %zu bytes; only the first %zu "
                     "are spoken\n",
                     CLI_TEXT_LIMIT, CLI_TEXT_LIMIT);
    return 0;
}
