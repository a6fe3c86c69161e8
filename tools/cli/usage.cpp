// Help texts and the manual page's options, from the option table: each
// option's value name, help line, range and default, said the same way in
// both.
#include "tools/cli/usage.h"

#include <cctype>

#include "tools/cli/exit_status.h"
#include "tools/cli/numbers.h"
#include "tools/cli/options.h"

namespace {

// What a command's help says around its options.
struct CommandHelp {
    // A single command bit; cli_print_command_usage compares it for equality, not as a mask.
    unsigned command;
    const char* head;
    const char* tail;  // after the options; "" for nothing
};

// Looked up by command, so the order of rows is free. A command without a row here prints no help
// at all.
const CommandHelp COMMAND_HELP[] = {
    {CLI_SPEAK,
     "Usage: kelvomar-tts speak [OPTIONS] [TEXT...]\n"
     "\n"
     "Speaks TEXT into a 16-bit mono WAV file, sentence by sentence with a pause\n"
     "between sentences. The words of TEXT are joined with spaces; without TEXT,\n"
     "or with TEXT \"-\", the text is read from standard input (or from -f FILE).\n"
     "Prints the path of the file written (nothing when that is standard output).\n",
     "  --                  everything after it is text\n"
     "\n"
     "On a terminal, standard error shows the progress (sentence i of n).\n"},
    {CLI_INFO,
     "Usage: kelvomar-tts info [OPTIONS] [VOICE]\n"
     "\n"
     "Loads the voice VOICE (an ONNX model; default: the --model option, else the\n"
     "bundled demo voice) and prints its facts as one JSON object: sample rate,\n"
     "speakers and their names, espeak-ng voice and language.\n",
     ""},
    {CLI_SERVE,
     "Usage: kelvomar-tts serve [OPTIONS]\n"
     "\n"
     "Loads its voices (--model, --voice, --voices; the demo voice when none is\n"
     "named), each once, and answers HTTP requests on one IPv4 address (this\n"
     "machine only, unless --host says otherwise) until Ctrl-C, SIGTERM or a\n"
     "/shutdown request:\n"
     "  GET /speak?text=...[&rate=X][&speaker=NAME|N][&volume=X]...  the WAV itself,\n"
     "  POST /speak?[rate=X]...  with the text as the body            streamed\n"
     "  GET /tts?text=...&fileName=NAME.wav[&speed=X][&speaker=N]\n"
     "  GET /ping  /version  /shutdown\n",
     ""},
    {CLI_VOICES,
     "Usage: kelvomar-tts voices [OPTIONS] [DIR]\n"
     "\n"
     "Loads every voice in DIR (default: the installed voices) as serve --voices\n"
     "DIR would, and lists each: id, language, espeak-ng voice, sample rate and\n"
     "speakers with their names. A model that cannot be served is reported and\n"
     "left out, and the status is then 1.\n",
     ""},
    {CLI_BATCH,
     "Usage: kelvomar-tts batch [OPTIONS] MANIFEST --out DIR\n"
     "\n"
     "Speaks every row of MANIFEST into a file of its own in DIR, ID.FORMAT. The\n"
     "manifest is JSON Lines (one object a line: text or ssml, and optionally id,\n"
     "voice, speaker, rate, format) or a table with a header line such as id|text\n"
     "(columns separated by '|', tab or ','). Every row is checked before anything\n"
     "is spoken. DIR/manifest.jsonl gets one line per row as it ends: its file,\n"
     "duration, sample rate, sentences and splits, or its error. A run again after\n"
     "a crash or a kill speaks only the rows not done. Status 1 when a row failed.\n",
     "\n"
     "On a terminal, standard error shows a progress bar; otherwise a line now and\n"
     "then.\n"},
    {CLI_PHONEMES,
     "Usage: kelvomar-tts phonemes [OPTIONS] VOICE TEXT...\n"
     "\n"
     "Prints, sentence by sentence, what TEXT becomes for the voice VOICE (an ONNX\n"
     "model) without running it: the IPA phonemes as the voice's map is asked for\n"
     "them, the model IDs, and the phonemes the map lacks, which speech leaves out.\n"
     "Markup, [[IPA]] spans and lexicons are read as speak reads them.\n",
     ""},
};

// The rows written by hand, "--" in speak's tail and "-h, --help" in cli_print_command_usage, are
// padded with spaces to this same column. Change it and they must be aligned again.
constexpr size_t HELP_COLUMN = 22;
constexpr size_t LINE_WIDTH = 79;

// "(0.2 to 10; default: 1)", "(default: output.wav)" or "".
std::string range_and_default(const CliOption& o) {
    // A noun marks an option that takes a number within lo and hi; without one the range has no
    // meaning and is left out. Range and default each may be missing, and the semicolon appears
    // only between the two.
    std::string s;
    if (o.noun) s = cli_format_number(o.lo) + " to " + cli_format_number(o.hi);
    const std::string given = cli_option_default(o);
    if (!given.empty()) s += std::string(s.empty() ? "" : "; ") + "default: " + given;
    return s.empty() ? s : "(" + s + ")";
}

// "-o, --output FILE" or "--rate X".
std::string option_label(const CliOption& o) {
    std::string label = o.short_name ? std::string(o.short_name) + ", " + o.name : o.name;
    if (o.value_name) label += std::string(" ") + o.value_name;
    return label;
}

// The words of text from column HELP_COLUMN, wrapped before LINE_WIDTH.
void append_wrapped(std::string* out, const std::string& text) {
    size_t column = HELP_COLUMN;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(i, end - i);
        // The 1 is the space before the word: at column 70 a word of 8 ends at 79 and fits, one of
        // 9 wraps. The first test keeps a word wider than the whole column from wrapping again and
        // again; it goes on a line of its own and runs over.
        if (column > HELP_COLUMN && column + 1 + word.size() > LINE_WIDTH) {
            *out += "\n" + std::string(HELP_COLUMN, ' ');
            column = HELP_COLUMN;
        } else if (column > HELP_COLUMN) {
            *out += ' ';
            ++column;
        }
        *out += word;
        column += word.size();
        // Steps over the space. At the end of text this passes the size, which ends the loop.
        i = end + 1;
    }
    *out += '\n';
}

// roff text: a '-' that starts a word (an option, a negative number) is a
// minus sign, a '\\' an escape, a line's leading '.' or '\'' a request.
std::string roff(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In "--rate" both dashes are escaped, the first by its place and the second because a
        // dash precedes it. The one in "16-bit" stays a plain hyphen.
        const bool word_start =
            i == 0 || text[i - 1] == ' ' || text[i - 1] == '-' || text[i - 1] == '(';
        if (c == '\\' || (c == '-' && word_start)) out += '\\';
        out += c;
    }
    // "\&" prints nothing but keeps the dot or quote from being the line's first character, where
    // roff would read a request and drop the text. It is tested on the result's start alone, so
    // text should be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// An option's name in roff: every '-' a minus sign, so it can be searched for
// and copied.
std::string roff_name(const std::string& name) {
    // Unlike roff(), this escapes dashes inside the name as well: "--a-b" becomes "\-\-a\-b".
    std::string out;
    for (const char c : name) {
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

// "speak, serve" for the commands of an option.
std::string command_list(unsigned commands) {
    std::string s;
    // Walks the bits upward from CLI_SPEAK and stops at the first one outside CLI_ALL_COMMANDS, so
    // the command bits must follow each other without a gap. Names come out in bit order.
    for (unsigned bit = CLI_SPEAK; bit & CLI_ALL_COMMANDS; bit <<= 1) {
        if ((commands & bit) == 0) continue;
        if (!s.empty()) s += ", ";
        s += cli_command_name(bit);
    }
    return s;
}

// A text that is not empty comes back ending in a period, which cli_manual_options relies on to
// insert the command list before it. The cast to unsigned char is needed because toupper is
// undefined for negative values other than EOF.
std::string sentence(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

// A default is either a fixed text or a function that reads the value from a CliOptions; the
// function wins when both are set. Empty means there is no default to tell.
std::string cli_option_default(const CliOption& option) {
    if (option.default_is.value == nullptr)
        return option.default_is.text ? option.default_is.text : "";
    // Values are read from a default-constructed CliOptions, so the help and the manual follow its
    // initial values without a second copy of the numbers.
    static const CliOptions defaults;
    const double value = option.default_is.value(defaults);
    std::string text = cli_format_number(value);
    // A time of whole minutes in milliseconds is said in minutes too.
    constexpr double MINUTE_MS = 60 * 1000;
    const double minutes = value / MINUTE_MS;
    // The round trip through long long tests for a whole number: 300000 becomes "300000: 5
    // minutes", while 90000 is 1.5 minutes and stays "90000".
    if (option.noun && std::string(option.noun) == "milliseconds" && minutes >= 1 &&
        minutes == static_cast<double>(static_cast<long long>(minutes)))
        text += ": " + cli_format_number(minutes) + (minutes == 1 ? " minute" : " minutes");
    return text;
}

// Written by hand, not built from COMMAND_HELP, so a new command needs a line here too.
void cli_print_main_usage(FILE* out) {
    std::fputs(
        "Usage: kelvomar-tts COMMAND [OPTIONS]\n"
        "\n"
        "Text-to-speech with an ONNX voice.\n"
        "\n"
        "Commands:\n"
        "  speak    speak a text into a WAV file, or as raw samples to standard output\n"
        "  info     print a voice's facts as JSON\n"
        "  serve    run the HTTP service (/speak, /tts, /ping, /version, /shutdown)\n"
        "  voices   list the voices of a directory\n"
        "  batch    speak every row of a manifest into files, resumably\n"
        "  phonemes print the IPA and the model IDs a text becomes for a voice\n"
        "\n"
        "Options:\n"
        "  -h, --help   show this help\n"
        "  --version    show the version\n"
        "\n"
        "Run 'kelvomar-tts COMMAND --help' for the options of a command.\n",
        out);
}

void cli_print_command_usage(FILE* out, unsigned command) {
    for (const CommandHelp& help : COMMAND_HELP) {
        if (help.command != command) continue;
        std::string text = std::string(help.head) + "\nOptions:\n";
        for (int i = 0; i < CLI_OPTION_COUNT; ++i) {
            const CliOption& o = CLI_OPTIONS[i];
            if ((o.commands & command) == 0) continue;
            std::string label = "  " + option_label(o);
            // The two columns keep a gap between label and help. A label of up to 20 characters,
            // indent included, is padded to column 22; a longer one gets a line of its own and the
            // help starts on the next. Both ways the text is left at HELP_COLUMN, as
            // append_wrapped expects.
            label += label.size() + 2 > HELP_COLUMN ? "\n" + std::string(HELP_COLUMN, ' ')
                                                    : std::string(HELP_COLUMN - label.size(), ' ');
            text += label;
            const std::string extra = range_and_default(o);
            // Range and default are joined to the help before wrapping, so they flow on in the
            // same paragraph.
            append_wrapped(&text, std::string(o.help) + (extra.empty() ? "" : " " + extra));
        }
        text += "  -h, --help          show this help\n";
        text += help.tail;
        std::fputs(text.c_str(), out);
    }
}

// Goes through the whole option table once, whatever the command; each entry names the commands
// that take it instead. The result is roff source, one .TP paragraph per option.
std::string cli_manual_options() {
    std::string page;
    for (int i = 0; i < CLI_OPTION_COUNT; ++i) {
        const CliOption& o = CLI_OPTIONS[i];
        // The names bold, the value italic (.BI alternates the two).
        const std::string name = roff_name(o.name);
        const std::string value = o.value_name ? roff(o.value_name) : "";
        page += ".TP\n";
        // With both names and a value, "-o, --output FILE" becomes .BI \-o " FILE\fR, " \-\-output
        // " FILE". The quotes keep the spaces inside one argument, so bold and italic alternate
        // rightly, and \fR sets the comma in roman.
        if (o.short_name && o.value_name)
            page += ".BI " + roff_name(o.short_name) + " \" " + value + "\\fR, \" " + name +
                    " \" " + value + "\"\n";
        else if (o.short_name)
            page += ".BR " + roff_name(o.short_name) + " \", \" " + name + "\n";
        else if (o.value_name)
            page += ".BI " + name + " \" " + value + "\"\n";
        else
            page += ".B " + name + "\n";
        std::string body = sentence(o.help);
        // Goes in before the closing period: "Speaks faster." becomes "Speaks faster (speak,
        // serve)." The option's help must not be empty, or there is no such position.
        body.insert(body.size() - 1, " (" + command_list(o.commands) + ")");
        if (o.noun)
            body += " From " + cli_format_number(o.lo) + " to " + cli_format_number(o.hi) + ".";
        const std::string given = cli_option_default(o);
        if (!given.empty()) body += " Default: " + given + ".";
        // Extra text for the manual alone; the command's own help does not print it.
        if (o.manual) body += std::string(" ") + o.manual;
        // Escaping comes last, over the joined body, so that a negative bound or default gets its
        // minus sign as well. The names and value above were escaped on their own and are not
        // passed through again.
        page += roff(body) + "\n";
    }
    return page;
}

// Returns -1 when the command should go on, otherwise the exit status to end with: the usage
// status after a failed parse, OK after help was printed. Options are parsed before help is looked
// at, so a parse error wins over --help.
int cli_command_start(unsigned command, int argc, char** argv, CliOptions* options) {
    if (cli_parse_options(command, argc, argv, options) != 0) return CLI_EXIT_USAGE;
    if (!options->help) return -1;
    cli_print_command_usage(stdout, command);
    return CLI_EXIT_OK;
}
