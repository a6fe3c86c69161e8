// The command line of kelvomar-tts: what the options say, the one table that
// names them (options_table.cpp), and the parser that reads argv through it.
// Usage text, manual page and the checks are all made from that table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kelvomar.h"

// The commands, as bits, so an option row can name every command it belongs to.
enum CliCommand : unsigned {
    CLI_SPEAK = 1u << 0,
    CLI_INFO = 1u << 1,
    CLI_SERVE = 1u << 2,
    CLI_VOICES = 1u << 3,
    CLI_BATCH = 1u << 4,
    CLI_PHONEMES = 1u << 5,
};

constexpr int CLI_DEFAULT_PORT = 5002;
// The service's limits (and batch's workers) as the library bounds them.
constexpr int CLI_WORKERS_MAX = KELVOMAR_SERVER_WORKERS_MAX;
constexpr int CLI_QUEUE_MAX = KELVOMAR_SERVER_QUEUE_MAX;
constexpr double CLI_AUDIO_SECONDS_MAX = KELVOMAR_SERVER_AUDIO_SECONDS_MAX;
constexpr double CLI_BODY_BYTES_MAX = KELVOMAR_SERVER_BODY_BYTES_MAX;
constexpr double CLI_STALL_MS_MAX = KELVOMAR_SERVER_STALL_MS_MAX;
constexpr double CLI_CONNECTION_MS_MAX = KELVOMAR_SERVER_CONNECTION_MS_MAX;
constexpr double CLI_DRAIN_MS_MAX = KELVOMAR_SERVER_DRAIN_MS_MAX;

// Every command.
constexpr unsigned CLI_ALL_COMMANDS =
    CLI_SPEAK | CLI_INFO | CLI_SERVE | CLI_VOICES | CLI_BATCH | CLI_PHONEMES;

// A voice serve is told to hold: a model, or a directory of them.
struct CliVoiceSource {
    std::string path;
    bool directory;
};

// Everything the options of one command line say; the library's defaults
// where nothing was given.
struct CliOptions {
    // The voice (every command but voices).
    std::string model;
    std::string config;
    std::string espeak_data;
    bool espeak_given = false;
    int threads = 0;  // ONNX Runtime threads per model run; 0: the library's default

    // speak
    kelvomar_synth_params synth;
    std::string speaker_name;
    bool rate_given = false;
    bool speed_given = false;
    std::string output = "output.wav";
    bool output_given = false;
    bool output_raw = false;
    std::string text_file;       // -f FILE; "-" is standard input
    std::string format_name;     // --format; empty: from -o's extension
    std::string timings_path;    // --timings FILE.json
    std::string subtitles_path;  // --subtitles FILE.srt|FILE.vtt

    // Every command: the most detailed library line shown (--log-level, --quiet).
    int log_level = KELVOMAR_LOG_INFO;
    std::string lexicon;    // --lexicon FILE (speak, phonemes)
    bool phonemes = false;  // --phonemes: the text is IPA

    // serve
    int port = CLI_DEFAULT_PORT;
    std::string host = "127.0.0.1";
    std::vector<std::string> allowed_hosts;
    bool log_texts = false;                     // the "/tts" line shows the request's text
    std::vector<CliVoiceSource> voice_sources;  // --voice and --voices, in their order
    kelvomar_server_params server;              // the limits: workers, queue, caps, times
    std::string options_file;

    // voices
    bool json = false;

    // batch
    std::string out_dir;
    int workers = 0;  // 0: from the cores
    bool dry_run = false;
    bool fail_fast = false;

    // Positional arguments: speak's text, info's voice, voices' directory,
    // batch's manifest, phonemes' voice and text.
    std::string text;
    bool text_given = false;
    bool from_stdin = false;
    bool dash = false;         // the text "-": standard input, asked for explicitly
    bool voice_given = false;  // phonemes: its first argument named the voice
    bool help = false;

    CliOptions() {
        kelvomar_synth_params_default(&synth);
        kelvomar_server_params_default(&server);
    }
};

struct CliOption;

// A number's default, read from options as CliOptions() fills them (the
// library's defaults, the tool's own where it has one), so that no help text
// restates a default set elsewhere.
typedef double (*CliDefaultValue)(const CliOptions& defaults);

// What applies when an option is not given: words ("output.wav"), such a
// number, or nothing to say.
struct CliDefault {
    constexpr CliDefault(std::nullptr_t = nullptr) {}
    constexpr CliDefault(const char* words) : text(words) {}
    constexpr CliDefault(CliDefaultValue of) : value(of) {}
    const char* text = nullptr;
    CliDefaultValue value = nullptr;
};

// How an option takes its value.
enum CliOptionKind {
    CLI_FLAG,   // no value
    CLI_VALUE,  // a value, which its parser checks
    CLI_PATH,   // a path: an empty one is a mistake (an unset variable), not the default
};

// Reads one option's value into the options. Returns an empty string, or the
// message of a usage error.
typedef std::string (*CliOptionParser)(const CliOption& option, const std::string& value,
                                       CliOptions* options);

// One option: a row of the table.
struct CliOption {
    const char* name;        // "--rate"
    const char* short_name;  // "-o", or nullptr
    unsigned commands;       // CliCommand bits
    CliOptionKind kind;
    const char* value_name;  // "X", "PATH"; nullptr for a flag
    CliOptionParser parse;
    const char* help;       // one sentence for the usage text and the manual page
    CliDefault default_is;  // what applies when it is not given
    // A number's range, inclusive, when noun is set: "a number", "seconds".
    const char* noun;
    double lo;
    double hi;
    const char* manual;  // more for the manual page only; nullptr: nothing more
};

// The table and its length.
extern const CliOption CLI_OPTIONS[];
extern const int CLI_OPTION_COUNT;

// The command's name ("speak") for its bit.
const char* cli_command_name(unsigned command);

// Prints a usage error with the hint to the command's help. Returns the exit
// status of a usage error.
int cli_usage_error(unsigned command, const std::string& message);

// Parses the arguments after the command name into *options, with the
// lines of an --options-file first, so that the command line wins. Returns 0,
// or the exit status of a usage error after its message.
int cli_parse_options(unsigned command, int argc, char** argv, CliOptions* options);
