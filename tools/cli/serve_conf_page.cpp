// Makes the service's documented configuration file at build time: the
// template with every serve option from the option table, each as a comment
// with its default, so the file never misses or misnames an option.
//
//   kelvomar-tts-serve-conf TEMPLATE OUTPUT
//
// The template's line "# options" is replaced by the options.
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "tools/cli/numbers.h"
#include "tools/cli/options.h"
#include "tools/cli/page_template.h"
#include "tools/cli/usage.h"

namespace {

// The option's name as the file spells it: the long option without dashes.
std::string setting_name(const CliOption& o) {
    return std::string(o.name).substr(2);
}

// Comment lines of at most 78 columns.
std::string comment(const std::string& text) {
    std::string out, line = "#";
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = "#";
        }
        line += " " + word;
    }
    return out + line + "\n";
}

std::string serve_options() {
    std::string text;
    for (int i = 0; i < CLI_OPTION_COUNT; ++i) {
        const CliOption& o = CLI_OPTIONS[i];
        // The file itself is named on the command line, never inside it.
        if (!(o.commands & CLI_SERVE) || setting_name(o) == "options-file") continue;
        std::string about = std::string(o.help) + ".";
        about[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(about[0])));
        if (o.noun)
            about += " From " + cli_format_number(o.lo) + " to " + cli_format_number(o.hi) + ".";
        const std::string given = cli_option_default(o);
        if (!given.empty()) about += " Default: " + given + ".";
        if (o.manual) about += std::string(" ") + o.manual;
        text += "\n" + comment(about);
        if (o.value_name)
            text += "#" + setting_name(o) + " = " + o.value_name + "\n";
        else
            text += "#" + setting_name(o) + "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvomar-tts-serve-conf TEMPLATE OUTPUT\n");
        return 2;
    }
    return cli_fill_template("kelvomar-tts-serve-conf", argv[1], "# options", serve_options(),
                             argv[2]);
}
