// Reading a command line through the option table: --name VALUE,
// --name=VALUE, the short forms, "--", an options file's lines before the
// command line's, and the checks between options.
#include <cstdio>

#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/options_file.h"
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

// One option as given, applied once every option has been read.
struct Setting {
    const CliOption* option;
    std::string value;
    std::string where;  // "FILE:LINE: " for an options file's line, else ""
};

bool is_options_file(const CliOption& o) {
    return std::string(o.name) == "--options-file";
}

// The file's lines as settings; those of an option the command line also
// gives are left out, so the command line wins (a repeatable option's list
// too). 0, or a usage error naming the file and line.
int read_options_file(unsigned command, const std::string& path, const std::vector<Setting>& given,
                      std::vector<Setting>* out) {
    std::vector<CliFileLine> lines;
    std::string error;
    if (!cli_read_options_file(path, &lines, &error)) return cli_usage_error(command, error);
    for (const CliFileLine& line : lines) {
        const std::string where = path + ":" + std::to_string(line.line) + ": ";
        const CliOption* option = find_option(command, "--" + line.name);
        if (!option) return cli_usage_error(command, where + "unknown option '" + line.name + "'");
        if (is_options_file(*option))
            return cli_usage_error(command, where + "an options file cannot name another");
        if (option->kind == CLI_FLAG && line.has_value)
            return cli_usage_error(command, where + "option '" + line.name + "' takes no value");
        if (option->kind != CLI_FLAG && (!line.has_value || line.value.empty()))
            return cli_usage_error(command, where + "option '" + line.name + "' needs a value");
        bool overridden = false;
        for (const Setting& s : given) overridden = overridden || s.option == option;
        if (!overridden) out->push_back(Setting{option, line.value, where});
    }
    return 0;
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
    if (command == CLI_PHONEMES && o->model.empty() && !o->voice_given) {
        // The voice first, then the words.
        o->model = arg;
        o->voice_given = true;
        return 0;
    }
    if (command == CLI_PHONEMES) {
        if (o->text_given) o->text += ' ';
        o->text += arg;
        o->text_given = true;
        return 0;
    }
    // info's voice, voices' directory, batch's manifest: one.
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
    if (command == CLI_SERVE && !o->config.empty() && o->model.empty() && !o->voice_sources.empty())
        return cli_usage_error(command,
                               "--config is the configuration of --model; a --voice's is "
                               "beside it, as PATH.json");
    if (command == CLI_PHONEMES && !o->text_given && !o->help)
        return cli_usage_error(command, "give the voice and the text");
    if (command != CLI_SPEAK) return 0;
    if (o->phonemes && o->synth.ssml == 1)
        return cli_usage_error(command, "--phonemes and --ssml cannot both be given");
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
        case CLI_BATCH:
            return "batch";
        case CLI_PHONEMES:
            return "phonemes";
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
    std::vector<Setting> given;
    std::string options_file;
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
        if (is_options_file(*option)) options_file = value;  // the last one given
        given.push_back(Setting{option, value, std::string()});
    }
    std::vector<Setting> settings;
    if (!options_file.empty() && read_options_file(command, options_file, given, &settings) != 0)
        return CLI_EXIT_USAGE;
    settings.insert(settings.end(), given.begin(), given.end());
    for (const Setting& s : settings) {
        const std::string error = s.option->parse(*s.option, s.value, o);
        if (!error.empty()) return cli_usage_error(command, s.where + error);
    }
    return check_together(command, o);
}
