// Reading speak's text: decoded and checked, bounded, line by line from
// standard input.
#include "tools/cli/text_input.h"

#include <cerrno>
#include <cstring>

#include "tools/cli/exit_status.h"
#include "tools/cli/platform.h"

namespace {

int fail(const TextInput& in, const std::string& message) {
    std::fprintf(stderr, "kelvomar-tts: %s %s\n", in.name.c_str(), message.c_str());
    return -CLI_EXIT_FAILED;
}

void say_cut() {
    std::fprintf(stderr,
                 "kelvomar-tts: the text is longer than %zu bytes; only the first %zu are "
                 "spoken\n",
                 CLI_TEXT_LIMIT, CLI_TEXT_LIMIT);
}

// Reads what has arrived (at most a buffer) into the decoded pending text.
// 1 read, 0 at the end, or -(exit status) after a message.
int read_more(TextInput* in, const volatile bool* interrupted) {
    char buf[65536];
    long n;
    do {
        n = cli_read_available(in->in, buf, sizeof buf);
    } while (n < 0 && errno == EINTR && !*interrupted);
    if (n < 0 && *interrupted) return 0;
    if (n < 0) {
        std::fprintf(stderr, "kelvomar-tts: cannot read %s: %s\n", in->name.c_str(),
                     std::strerror(errno));
        return -CLI_EXIT_FAILED;
    }
    const std::string error =
        n == 0 ? text_decoder_finish(&in->decoder, &in->pending)
               : text_decoder_feed(&in->decoder, buf, static_cast<size_t>(n), &in->pending);
    if (!error.empty()) return fail(*in, error);
    return n == 0 ? 0 : 1;
}

}  // namespace

bool cli_is_blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

int text_input_open(TextInput* in, const CliOptions& o) {
    if (!o.from_stdin && o.text_file.empty()) {
        in->arguments = o.text;
        return 0;
    }
    if (o.from_stdin) {
        // Waiting silently on a terminal looks like a hang; "-" asks for it.
        if (cli_stream_is_terminal(stdin) && !o.dash)
            return cli_usage_error(CLI_SPEAK, "no text given");
        in->in = stdin;
        in->name = "standard input";
        // A markup document is read whole: its lines are no texts of their own.
        in->by_line = o.synth.ssml != 1;
        return 0;
    }
    in->in = std::fopen(o.text_file.c_str(), "rb");
    if (!in->in) {
        std::fprintf(stderr, "kelvomar-tts: cannot open %s: %s\n", o.text_file.c_str(),
                     std::strerror(errno));
        return CLI_EXIT_FAILED;
    }
    in->own = true;
    in->name = o.text_file;
    return 0;
}

int text_input_next(TextInput* in, std::string* text, const volatile bool* interrupted) {
    if (in->ended) return 0;
    if (!in->in) {
        in->ended = true;
        *text = in->arguments;
        return 1;
    }
    for (;;) {
        if (in->by_line) {
            // A line end closes what came before it: it is spoken now.
            const size_t end = in->pending.find('\n');
            if (end != std::string::npos) {
                text->assign(in->pending, 0, end + 1);
                in->pending.erase(0, end + 1);
                return 1;
            }
        }
        if (in->pending.size() > CLI_TEXT_LIMIT) {
            in->pending.resize(CLI_TEXT_LIMIT);
            say_cut();
            break;
        }
        const int got = read_more(in, interrupted);
        if (got < 0) return got;
        if (got == 0) break;
    }
    in->ended = true;
    text->swap(in->pending);
    in->pending.clear();
    return 1;
}
