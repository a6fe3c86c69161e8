// Reading a command line through the option table: --name VALUE,
// --name=VALUE, the short forms, "--", and the checks between options.
#include <cstdio>

#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"

namespace {

const CliOption* find_option(unsigned command, const std::string& name) {
    for (int i = 0; i < CLI_OPTION_COUNT; ++i) {
        const CliOption& o = CLI_OPTIONS[i];
        if ((o.commands & command) == 0) continue;
        if (name == o.name || (o.short_name && name == o.short_name)) return &o;
    }
    return nullptr;
}

// A positional argument: speak's words, info's voice. 0, or a usage error.
int add_positional(unsigned command, const std::string& arg, CliOptions* o) {
    if (command == CLI_SERVE) return cli_usage_error(command, "unexpected argument '" + arg + "'");
    if (command == CLI_SPEAK) {
        if (o->text_given) o->text += ' ';
        o->text += arg;
        o->text_given = true;
        return 0;
    }
    if (o->text_given) return cli_usage_error(command, "unexpected argument '" + arg + "'");
    o->text = arg;
    o->text_given = true;
    return 0;
}

// What the options say together, once all are read. 0, or a usage error.
int check_together(unsigned command, CliOptions* o) {
    // A data directory the user named must be there: espeak-ng would otherwise
    // fall back to its default without a word.
    if (o->espeak_given && !cli_dir_exists(o->espeak_data))
        return cli_usage_error(command,
                               "--espeak-data: no such directory '" + o->espeak_data + "'");
    if (command == CLI_INFO && o->text_given) {
        if (!o->model.empty())
            return cli_usage_error(command, "name the voice once, not also with --model");
        if (o->text.empty()) return cli_usage_error(command, "the voice needs a path");
        o->model = o->text;
    }
    if (command != CLI_SPEAK) return 0;
    if (o->rate_given && o->speed_given)
        return cli_usage_error(command, "--rate and --speed say the same: give one of them");
    if (o->output_raw && o->output_given)
        return cli_usage_error(command, "--output-raw and --output cannot both be given");
    if (!o->text_file.empty()) {
        if (o->text_given) return cli_usage_error(command, "give the text or -f FILE, not both");
        if (o->text_file == "-") o->from_stdin = o->dash = true;
        return 0;
    }
    if (o->text_given && o->text == "-") {
        o->text.clear();
        o->text_given = false;
        o->from_stdin = o->dash = true;
    } else if (!o->text_given) {
        o->from_stdin = true;
    }
    return 0;
}

}  // namespace

const char* cli_command_name(unsigned command) {
    switch (command) {
        case CLI_SPEAK:
            return "speak";
        case CLI_INFO:
            return "info";
        case CLI_SERVE:
            return "serve";
        case CLI_VOICES:
            return "voices";
    }
    return nullptr;
}

int cli_usage_error(unsigned command, const std::string& message) {
    std::fprintf(stderr, "kelvomar-tts: %s\n", message.c_str());
    const char* name = cli_command_name(command);
    if (name)
        std::fprintf(stderr, "Try 'kelvomar-tts %s --help'.\n", name);
    else
        std::fprintf(stderr, "Try 'kelvomar-tts --help'.\n");
    return CLI_EXIT_USAGE;
}

int cli_parse_options(unsigned command, int argc, char** argv, CliOptions* o) {
    bool only_text = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_text || arg == "-" || arg.empty() || arg[0] != '-') {
            if (add_positional(command, arg, o) != 0) return CLI_EXIT_USAGE;
            continue;
        }
        if (arg == "--") {
            only_text = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o->help = true;
            continue;
        }
        // --name VALUE or --name=VALUE; the short forms take the next argument.
        std::string name = arg;
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const CliOption* option = find_option(command, name);
        if (!option) return cli_usage_error(command, "unknown option '" + name + "'");
        if (option->kind == CLI_FLAG) {
            if (has_value) return cli_usage_error(command, "option '" + name + "' takes no value");
        } else if (!has_value) {
            if (i + 1 >= argc)
                return cli_usage_error(command, "option '" + name + "' needs a value");
            value = argv[++i];
        }
        if (option->kind == CLI_PATH && value.empty())
            return cli_usage_error(command, "option '" + name + "' needs a value");
        const std::string error = option->parse(*option, value, o);
        if (!error.empty()) return cli_usage_error(command, error);
    }
    return check_together(command, o);
}
