// kelvomar-tts: the command-line host. It speaks through the library's public
// functions, as any other host would: speak and info through the native
// interface (kelvomar.h), serve's "/tts" through the seven functions; for
// serve it is linked with the engine's objects, whose service takes the
// listening address and the voice of its audio route, which the exports do
// not.
//
//   kelvomar-tts speak [options] [TEXT...]   speak TEXT (or standard input) into a WAV file
//   kelvomar-tts info [options] [VOICE]      print a voice's facts as JSON
//   kelvomar-tts serve [options]             run the HTTP service
//
// Exit status: 0 when the work was done, 1 when the library reported a
// failure, 2 for a usage error.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "base/build_config.h"
#include "base/c_number.h"
#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "platform/net.h"
#include "server/http_server.h"
#include "tools/cli_json.h"

// The installed data directory relative to the installed executable's.
#ifndef KELVOMAR_BIN_TO_DATA
#define KELVOMAR_BIN_TO_DATA "../share"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// What a shell reports for a program ended by SIGPIPE: the reader of
// standard output went away, which is its choice and not worth a message.
constexpr int EXIT_READER_GONE = 128 + 13;

constexpr int DEFAULT_PORT = 5002;
// Standard input and -f FILE are read up to this many bytes, so that an
// endless stream (yes hello | kelvomar-tts speak) cannot grow without bound.
// The native interface speaks a text of any length; this is a book or more.
constexpr size_t TEXT_LIMIT = 16u << 20;

const char* const MAIN_USAGE =
    "Usage: kelvomar-tts COMMAND [OPTIONS]\n"
    "\n"
    "Text-to-speech with an ONNX voice.\n"
    "\n"
    "Commands:\n"
    "  speak    speak a text into a WAV file, or as raw samples to standard output\n"
    "  info     print a voice's facts as JSON\n"
    "  serve    run the HTTP service (/speak, /tts, /ping, /version, /shutdown)\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "Run 'kelvomar-tts COMMAND --help' for the options of a command.\n";

const char* const VOICE_OPTIONS =
    "  --model PATH        ONNX voice model (default: the bundled demo voice)\n"
    "  --config PATH       voice configuration (default: the model path + \".json\")\n"
    "  --espeak-data DIR   espeak-ng data directory (default: %s)\n";

const char* const SPEAK_USAGE_HEAD =
    "Usage: kelvomar-tts speak [OPTIONS] [TEXT...]\n"
    "\n"
    "Speaks TEXT into a 16-bit mono WAV file, sentence by sentence with a pause\n"
    "between sentences. The words of TEXT are joined with spaces; without TEXT,\n"
    "or with TEXT \"-\", the text is read from standard input (or from -f FILE).\n"
    "Prints the path of the file written (nothing when that is standard output).\n"
    "\n"
    "Options:\n";

const char* const SPEAK_USAGE_TAIL =
    "  -f, --file FILE     read the text from FILE (- for standard input)\n"
    "  -o, --output FILE   the WAV file to write, - for standard output\n"
    "                      (default: output.wav)\n"
    "  --output-raw        write raw 16-bit little-endian mono samples to standard\n"
    "                      output instead, each sentence as soon as it is made\n"
    "  --rate X            speaking rate, larger is faster (default: 1)\n"
    "  --speed X           length scale, larger is slower: the same as --rate 1/X\n"
    "  --volume X          loudness factor, 0 to 10 (default: 1)\n"
    "  --sentence-silence S  seconds of silence between sentences, 0 to 10\n"
    "                      (default: 0.2)\n"
    "  --noise-scale X     the model's noise scale (default: the voice's own)\n"
    "  --noise-w X         the model's noise width (default: the voice's own)\n"
    "  --speaker NAME|N    a speaker of a multi-speaker voice, by name or number;\n"
    "                      -1 for the voice's default (default: -1)\n"
    "  --quiet             print only errors on standard error\n"
    "  -h, --help          show this help\n"
    "  --                  everything after it is text\n"
    "\n"
    "On a terminal, standard error shows the progress (sentence i of n).\n";

const char* const INFO_USAGE_HEAD =
    "Usage: kelvomar-tts info [OPTIONS] [VOICE]\n"
    "\n"
    "Loads the voice VOICE (an ONNX model; default: the --model option, else the\n"
    "bundled demo voice) and prints its facts as one JSON object: sample rate,\n"
    "speakers and their names, espeak-ng voice and language.\n"
    "\n"
    "Options:\n";

const char* const INFO_USAGE_TAIL = "  -h, --help          show this help\n";

const char* const SERVE_USAGE_HEAD =
    "Usage: kelvomar-tts serve [OPTIONS]\n"
    "\n"
    "Loads a voice and answers HTTP requests on one IPv4 address (this\n"
    "machine only, unless --host says otherwise) until Ctrl-C, SIGTERM or a\n"
    "/shutdown request:\n"
    "  GET /speak?text=...[&rate=X][&speaker=NAME|N][&volume=X]...  the WAV itself,\n"
    "  POST /speak?[rate=X]...  with the text as the body            streamed\n"
    "  GET /tts?text=...&fileName=NAME.wav[&speed=X][&speaker=N]\n"
    "  GET /ping  /version  /shutdown\n"
    "\n"
    "Options:\n";

const char* const SERVE_USAGE_TAIL =
    "  --host ADDRESS      IPv4 address to listen on: 0.0.0.0 serves the network\n"
    "                      (default: 127.0.0.1)\n"
    "  --allow-host NAME   answer requests for this host name too (repeatable);\n"
    "                      IP addresses, localhost and, off loopback, this\n"
    "                      machine's name are always answered\n"
    "  --port N            TCP port (default: 5002)\n"
    "  -h, --help          show this help\n";

// ---- Paths of the executable and the bundled data --------------------------

std::string executable_dir(const char* argv0) {
    std::string exe;
#if defined(_WIN32)
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n > 0 && n < sizeof buf) exe.assign(buf, n);
#else
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) exe.assign(buf, static_cast<size_t>(n));
#endif
    if (exe.empty() && argv0) exe = argv0;
    const size_t slash = exe.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return exe.substr(0, slash);
}

bool file_readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool dir_exists(const std::string& path) {
#if defined(_WIN32)
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// The demo voice: where an install puts it relative to the executable, beside
// the executable, then in the source tree this program was built from.
std::string find_demo_voice(const std::string& exe_dir, std::string* looked) {
    const std::string candidates[] = {
        exe_dir + "/" KELVOMAR_BIN_TO_DATA "/kelvomar-tts/voices/demo/demo.onnx",
        exe_dir + "/voices/demo/demo.onnx",
#if defined(KELVOMAR_SOURCE_DIR)
        std::string(KELVOMAR_SOURCE_DIR) + "/voices/demo/demo.onnx",
#endif
    };
    for (const std::string& c : candidates) {
        if (file_readable(c)) return c;
        if (!looked->empty()) *looked += ", ";
        *looked += c;
    }
    return std::string();
}

std::string default_espeak_data(const std::string& exe_dir) {
#if defined(_WIN32)
    return exe_dir + "\\espeak-ng-data";
#else
    (void)exe_dir;
    return KELVOMAR_ESPEAK_DATA_DEFAULT;
#endif
}

// ---- Numbers, independent of the host's locale -----------------------------

// strtod and strtol skip every kind of leading white space, not only ' '.
bool empty_or_leading_space(const char* s) {
    return *s == '\0' || std::strchr(" \t\n\v\f\r", *s) != nullptr;
}

// A whole argument as a finite float; no leading space, no trailing bytes.
bool parse_float(const char* s, float* out) {
    if (empty_or_leading_space(s)) return false;
    const CNumber<double> n = c_number_read_double(s);
    if (*n.end != '\0' || n.out_of_range) return false;
    const double v = n.value;
    if (!(v == v) || v > 3.4e38 || v < -3.4e38) return false;  // NaN, inf, beyond float
    *out = static_cast<float>(v);
    return true;
}

bool parse_int(const char* s, long lo, long hi, int* out) {
    if (empty_or_leading_space(s)) return false;
    const CNumber<int64_t> n = c_number_read_int64(s, 10);
    if (*n.end != '\0' || n.out_of_range || n.value < lo || n.value > hi) return false;
    *out = static_cast<int>(n.value);
    return true;
}

// ---- Command line ----------------------------------------------------------

enum class Command { Speak, Info, Serve };

struct Options {
    std::string model;
    std::string config;
    std::string espeak_data;
    bool espeak_given = false;
    // speak: the per-call options, the library's defaults unless given.
    kelvomar_synth_params synth;
    std::string speaker_name;
    bool rate_given = false;
    bool speed_given = false;
    std::string output = "output.wav";
    bool output_given = false;
    bool output_raw = false;
    std::string text_file;  // -f FILE; "-" is standard input
    bool quiet = false;
    int port = DEFAULT_PORT;
    uint32_t host = NET_LOOPBACK_ADDRESS;
    std::vector<std::string> allowed_hosts;
    std::string text;
    bool text_given = false;
    bool from_stdin = false;
    bool dash = false;  // the text "-": standard input, asked for explicitly
    bool help = false;

    Options() { kelvomar_synth_params_default(&synth); }
};

int usage_error(const char* command, const std::string& message) {
    std::fprintf(stderr, "kelvomar-tts: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'kelvomar-tts %s --help'.\n", command);
    else
        std::fprintf(stderr, "Try 'kelvomar-tts --help'.\n");
    return EXIT_USAGE;
}

bool option_known(Command command, const std::string& name) {
    if (name == "--model" || name == "--config" || name == "--espeak-data") return true;
    switch (command) {
        case Command::Speak:
            return name == "--speed" || name == "--speaker" || name == "--output" || name == "-o" ||
                   name == "--file" || name == "-f" || name == "--output-raw" || name == "--rate" ||
                   name == "--volume" || name == "--sentence-silence" || name == "--noise-scale" ||
                   name == "--noise-w" || name == "--quiet";
        case Command::Serve:
            return name == "--port" || name == "--host" || name == "--allow-host";
        case Command::Info:
            return false;
    }
    return false;
}

bool option_is_flag(const std::string& name) {
    return name == "--output-raw" || name == "--quiet";
}

// A float option within [lo, hi]; false after nothing when it is not one.
bool parse_float_in(const std::string& value, float lo, float hi, float* out) {
    float v = 0.0f;
    if (!parse_float(value.c_str(), &v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// --speaker: a value that looks like a number must be one (-1 or more); any
// other is a name of the voice's speaker map.
int parse_speaker(const char* command, const std::string& value, Options* o) {
    const char c = value.empty() ? '\0' : value[0];
    const bool numeric = c == '\0' || c == '-' || c == '+' || (c >= '0' && c <= '9') ||
                         std::strchr(" \t\n\v\f\r", c) != nullptr;
    if (!numeric) {
        o->speaker_name = value;
        return 0;
    }
    if (!parse_int(value.c_str(), -1, INT_MAX, &o->synth.speaker))
        return usage_error(
            command,
            "--speaker needs a speaker name or a whole number of -1 or more, not '" + value + "'");
    o->speaker_name.clear();
    return 0;
}

// Parses one option's value into o. Returns 0, or EXIT_USAGE after a message.
int apply_option(const char* command, const std::string& name, const std::string& value,
                 Options* o) {
    // An empty path is a mistake (an unset variable), not a request for the default.
    if ((name == "--model" || name == "--output" || name == "-o" || name == "--config" ||
         name == "--espeak-data" || name == "--file" || name == "-f") &&
        value.empty())
        return usage_error(command, "option '" + name + "' needs a value");
    kelvomar_synth_params& p = o->synth;
    if (name == "--model") {
        o->model = value;
    } else if (name == "--config") {
        o->config = value;
    } else if (name == "--espeak-data") {
        o->espeak_data = value;
        o->espeak_given = true;
    } else if (name == "--output" || name == "-o") {
        o->output = value;
        o->output_given = true;
    } else if (name == "--file" || name == "-f") {
        o->text_file = value;
    } else if (name == "--output-raw") {
        o->output_raw = true;
    } else if (name == "--quiet") {
        o->quiet = true;
    } else if (name == "--speed" || name == "--rate") {
        float v = 0.0f;
        if (!parse_float(value.c_str(), &v) || !(v > 0.0f))
            return usage_error(command, name + " needs a positive number, not '" + value + "'");
        // A length scale is the inverse of a rate.
        p.rate = name == "--rate" ? v : 1.0f / v;
        (name == "--rate" ? o->rate_given : o->speed_given) = true;
        if (!(p.rate > 0.0f) || p.rate > 3.4e38f)
            return usage_error(command, name + " is out of range: '" + value + "'");
    } else if (name == "--volume") {
        if (!parse_float_in(value, 0.0f, 10.0f, &p.volume))
            return usage_error(command,
                               "--volume needs a number from 0 to 10, not '" + value + "'");
    } else if (name == "--sentence-silence") {
        if (!parse_float_in(value, 0.0f, 10.0f, &p.sentence_silence))
            return usage_error(
                command, "--sentence-silence needs seconds from 0 to 10, not '" + value + "'");
    } else if (name == "--noise-scale" || name == "--noise-w") {
        float* field = name == "--noise-scale" ? &p.noise_scale : &p.noise_w;
        if (!parse_float_in(value, 0.0f, 10.0f, field))
            return usage_error(command, name + " needs a number from 0 to 10, not '" + value + "'");
    } else if (name == "--speaker") {
        return parse_speaker(command, value, o);
    } else if (name == "--host") {
        if (net_parse_ipv4(value.c_str(), &o->host) != 0)
            return usage_error(command,
                               "--host needs an IPv4 address such as 127.0.0.1 or 0.0.0.0, "
                               "not '" +
                                   value + "'");
    } else if (name == "--allow-host") {
        // A name as a Host header carries it, without a port.
        if (value.empty() || value.find_first_of(": \t/") != std::string::npos)
            return usage_error(
                command,
                "--allow-host needs a host name such as tts.example.org, not '" + value + "'");
        o->allowed_hosts.push_back(value);
    } else if (name == "--port") {
        if (!parse_int(value.c_str(), 1, 65535, &o->port))
            return usage_error(command,
                               "--port needs a number from 1 to 65535, not '" + value + "'");
    }
    return 0;
}

// Parses the arguments after the command. Returns 0, or EXIT_USAGE after a
// message.
int parse_options(const char* command, Command which, int argc, char** argv, Options* o) {
    bool only_text = false;
    int words = 0;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_text || arg == "-" || arg.empty() || arg[0] != '-') {
            if (which == Command::Serve)
                return usage_error(command, "unexpected argument '" + arg + "'");
            if (which == Command::Info) {
                // The text field holds the voice named by position.
                if (o->text_given) return usage_error(command, "unexpected argument '" + arg + "'");
                o->text = arg;
                o->text_given = true;
                continue;
            }
            if (words++ > 0) o->text += ' ';
            o->text += arg;
            o->text_given = true;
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
        // --name VALUE or --name=VALUE; the short -o and -f take the next argument.
        std::string name = arg;
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        if (!option_known(which, name))
            return usage_error(command, "unknown option '" + name + "'");
        if (option_is_flag(name)) {
            if (has_value) return usage_error(command, "option '" + name + "' takes no value");
        } else if (!has_value) {
            if (i + 1 >= argc) return usage_error(command, "option '" + name + "' needs a value");
            value = argv[++i];
        }
        if (apply_option(command, name, value, o) != 0) return EXIT_USAGE;
    }
    // A data directory the user named must be there: espeak-ng would otherwise
    // fall back to its default without a word.
    if (o->espeak_given && !dir_exists(o->espeak_data))
        return usage_error(command, "--espeak-data: no such directory '" + o->espeak_data + "'");
    if (which == Command::Info && o->text_given) {
        if (!o->model.empty())
            return usage_error(command, "name the voice once, not also with --model");
        if (o->text.empty()) return usage_error(command, "the voice needs a path");
        o->model = o->text;
    }
    if (which != Command::Speak) return 0;
    if (o->rate_given && o->speed_given)
        return usage_error(command, "--rate and --speed say the same: give one of them");
    if (o->output_raw && o->output_given)
        return usage_error(command, "--output-raw and --output cannot both be given");
    if (!o->text_file.empty()) {
        if (o->text_given) return usage_error(command, "give the text or -f FILE, not both");
        if (o->text_file == "-") {
            o->from_stdin = true;
            o->dash = true;
        }
        return 0;
    }
    if (o->text_given && o->text == "-") {
        o->text.clear();
        o->text_given = false;
        o->from_stdin = true;
        o->dash = true;
    } else if (!o->text_given) {
        o->from_stdin = true;
    }
    return 0;
}

void print_command_usage(FILE* out, const char* head, const char* tail,
                         const std::string& espeak_default) {
    std::fputs(head, out);
    std::fprintf(out, VOICE_OPTIONS, espeak_default.c_str());
    std::fputs(tail, out);
}

// Reads a stream up to one byte beyond the text limit, then stops: an endless
// one (yes hello | kelvomar-tts speak) must not grow without bound. *cut
// tells whether more came than is spoken.
bool read_text(FILE* in, std::string* text, bool* cut) {
    char buf[65536];
    size_t n;
    while (text->size() <= TEXT_LIMIT) {
        const size_t want = std::min(sizeof buf, TEXT_LIMIT + 1 - text->size());
        n = std::fread(buf, 1, want, in);
        if (n == 0) break;
        text->append(buf, n);
    }
    *cut = text->size() > TEXT_LIMIT;
    if (*cut) text->resize(TEXT_LIMIT);
    return !std::ferror(in);
}

// Whether path is the file standard output writes to (--output /dev/stdout,
// or the same file both ways), where a path line would follow the samples.
bool is_standard_output(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat file, out;
    return stat(path.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           file.st_dev == out.st_dev && file.st_ino == out.st_ino;
#endif
}

bool is_blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

bool stream_is_terminal(FILE* f) {
#if defined(_WIN32)
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// ---- "--output -": the WAV goes to standard output ---------------------------

// A new empty file of our own in the system's temporary directory, for the
// WAV that then goes to standard output. Empty when none can be made.
std::string make_temp_wav() {
#if defined(_WIN32)
    char dir[MAX_PATH];
    char name[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir || GetTempFileNameA(dir, "ktt", 0, name) == 0) return {};
    return name;
#else
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kelvomar-tts-XXXXXX.wav";
    const int fd = mkstemps(&path[0], 4);
    if (fd < 0) return {};
    close(fd);
    return path;
#endif
}

void set_stdout_binary() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Copies the file at path to standard output as it is. False on any failure.
bool copy_to_stdout(const std::string& path) {
    set_stdout_binary();
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, n, stdout) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return std::fflush(stdout) == 0 && ok;
}

// ---- Voices ------------------------------------------------------------------

// The voice the options name, or the demo voice. Empty after a message.
std::string model_path(const Options& o, const std::string& exe_dir) {
    if (!o.model.empty()) return o.model;
    std::string looked;
    const std::string model = find_demo_voice(exe_dir, &looked);
    if (model.empty())
        std::fprintf(stderr,
                     "kelvomar-tts: the demo voice is not installed (looked for %s); "
                     "name a voice with --model PATH\n",
                     looked.c_str());
    return model;
}

// An absent default data directory means espeak-ng's own default (empty); a
// directory the user named is passed on as it is.
std::string espeak_path(const Options& o, const std::string& exe_dir) {
    if (o.espeak_given) return o.espeak_data;
    const std::string espeak = default_espeak_data(exe_dir);
    return dir_exists(espeak) ? espeak : std::string();
}

// The failure of a native call, with its code: the library has already
// logged the detail.
void report_failure(const std::string& what, int status) {
    std::fprintf(stderr, "kelvomar-tts: %s: %s (status %d)\n", what.c_str(),
                 kelvomar_status_message(status), status);
}

// Loads the voice the options name through the native interface, released
// at the end of the scope.
struct NativeVoice {
    kelvomar_voice* voice = nullptr;
    std::string model;
    NativeVoice() = default;
    NativeVoice(const NativeVoice&) = delete;
    NativeVoice& operator=(const NativeVoice&) = delete;
    ~NativeVoice() { kelvomar_voice_free(voice); }

    // 0, or EXIT_FAILED after a message.
    int load(const Options& o, const std::string& exe_dir) {
        model = model_path(o, exe_dir);
        if (model.empty()) return EXIT_FAILED;
        const std::string espeak = espeak_path(o, exe_dir);
        kelvomar_voice_params params;
        kelvomar_voice_params_default(&params);
        params.config_path = o.config.empty() ? nullptr : o.config.c_str();
        params.espeak_data_path = espeak.empty() ? nullptr : espeak.c_str();
        const int status = kelvomar_voice_load(model.c_str(), &params, &voice);
        if (status != KELVOMAR_OK) {
            report_failure("cannot load the voice " + model, status);
            return EXIT_FAILED;
        }
        return 0;
    }
};

// Loads the voice the options name into the seven functions' engine (for
// serve's "/tts"). Returns 0 or EXIT_FAILED.
int load_engine_voice(const Options& o, const std::string& model, const std::string& exe_dir) {
    const std::string espeak = espeak_path(o, exe_dir);
    if (tts_load_model(model.c_str(), o.config.empty() ? nullptr : o.config.c_str(),
                       espeak.empty() ? nullptr : espeak.c_str()) != 0) {
        tts_cleanup();
        std::fprintf(stderr, "kelvomar-tts: cannot load the voice %s\n", model.c_str());
        return EXIT_FAILED;
    }
    return 0;
}

// ---- speak ---------------------------------------------------------------------

// Where the library's lines go: as they are (none set), or filtered when the
// user asked for quiet or a terminal shows the progress instead of the info
// lines.
struct SpeakLog {
    int max_level = KELVOMAR_LOG_INFO;
    bool progress = false;        // "sentence i of n" on standard error
    bool progress_shown = false;  // a progress line is on the terminal, unfinished
};

void end_progress_line(SpeakLog* log) {
    if (!log->progress_shown) return;
    std::fputc('\n', stderr);
    log->progress_shown = false;
}

extern "C" void speak_log_line(int level, const char* line, void* user) {
    auto* log = static_cast<SpeakLog*>(user);
    if (level > log->max_level) return;
    end_progress_line(log);
    std::fprintf(stderr, "%s\n", line);
}

// What the chunk callback writes to, and what it met.
struct SpeakSink {
    SpeakLog* log = nullptr;
    bool raw = false;  // raw samples to standard output as they come
    WavStream wav{};   // else the WAV file, written as the sentences come
    bool write_failed = false;
    bool reader_gone = false;  // standard output is a pipe whose reader closed it
    bool too_long = false;
    int sentences = 0;
    int split = 0;  // sentences too long for one model run, split to fit
    int last_split = -1;
};

// The 16-bit samples little-endian to standard output, flushed, so that a
// player behind the pipe starts with the first sentence.
bool write_raw(const int16_t* samples, size_t count) {
    unsigned char block[8192];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof block / 2);
        pcm16_to_le_bytes(samples + done, n, block);
        if (std::fwrite(block, 1, 2 * n, stdout) != 2 * n) return false;
        done += n;
    }
    return std::fflush(stdout) == 0;
}

extern "C" int speak_chunk(const kelvomar_chunk* chunk, void* user) {
    auto* sink = static_cast<SpeakSink*>(user);
    sink->sentences = chunk->sentence_count;
    // A long sentence may come in several chunks: counted once.
    if (chunk->split_parts > 0 && chunk->sentence_index != sink->last_split) {
        sink->split++;
        sink->last_split = chunk->sentence_index;
    }
    if (sink->log->progress) {
        std::fprintf(stderr, "\rkelvomar-tts: sentence %d of %d", chunk->sentence_index + 1,
                     chunk->sentence_count);
        sink->log->progress_shown = true;
        if (chunk->is_last) end_progress_line(sink->log);
    }
    if (sink->raw) {
        if (!write_raw(chunk->samples, chunk->sample_count)) {
            sink->reader_gone = errno == EPIPE;
            sink->write_failed = !sink->reader_gone;
            return 1;
        }
        return 0;
    }
    const int appended = wav_stream_append(&sink->wav, chunk->samples, chunk->sample_count);
    if (appended == 0) return 0;
    (appended == -2 ? sink->too_long : sink->write_failed) = true;
    return 1;
}

// The text to speak: the arguments, standard input or -f FILE. 0, or an exit
// status after a message.
int speak_text(Options* o) {
    if (!o->from_stdin && o->text_file.empty()) return 0;
    FILE* in = stdin;
    if (o->from_stdin) {
        // Waiting silently on a terminal looks like a hang; "-" asks for it.
        if (stream_is_terminal(stdin) && !o->dash) return usage_error("speak", "no text given");
    } else {
        in = std::fopen(o->text_file.c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "kelvomar-tts: cannot open %s: %s\n", o->text_file.c_str(),
                         std::strerror(errno));
            return EXIT_FAILED;
        }
    }
    bool cut = false;
    const bool ok = read_text(in, &o->text, &cut);
    if (in != stdin) std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "kelvomar-tts: cannot read %s\n",
                     o->from_stdin ? "standard input" : o->text_file.c_str());
        return EXIT_FAILED;
    }
    if (cut)
        std::fprintf(stderr,
                     "kelvomar-tts: the text is longer than %zu bytes; only the first %zu "
                     "are spoken\n",
                     TEXT_LIMIT, TEXT_LIMIT);
    return 0;
}

int run_speak(int argc, char** argv, const std::string& exe_dir) {
    Options o;
    if (parse_options("speak", Command::Speak, argc, argv, &o) != 0) return EXIT_USAGE;
    if (o.help) {
        print_command_usage(stdout, SPEAK_USAGE_HEAD, SPEAK_USAGE_TAIL,
                            default_espeak_data(exe_dir));
        return EXIT_OK;
    }
    // Samples on a terminal are noise, and can leave it in a strange state.
    if (o.output_raw && stream_is_terminal(stdout))
        return usage_error("speak",
                           "--output-raw writes binary samples: send standard output to a pipe "
                           "or a file");
    const int read = speak_text(&o);
    if (read != 0) return read;
    if (is_blank(o.text)) return usage_error("speak", "no text given");

    SpeakLog log;
    log.progress = !o.quiet && stream_is_terminal(stderr);
    if (o.quiet || log.progress) {
        log.max_level = o.quiet ? KELVOMAR_LOG_ERROR : KELVOMAR_LOG_WARNING;
        kelvomar_set_log_callback(speak_log_line, &log);
    }
    NativeVoice voice;
    if (voice.load(o, exe_dir) != 0) return EXIT_FAILED;
    if (!o.speaker_name.empty()) o.synth.speaker_name = o.speaker_name.c_str();

    SpeakSink sink;
    sink.log = &log;
    sink.raw = o.output_raw;
    if (sink.raw) {
        set_stdout_binary();
#if !defined(_WIN32)
        // A reader that goes away (a player stopped, head) ends the work
        // quietly with the status a shell shows for SIGPIPE, and the voice
        // is still freed.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    // "-" is standard output, whatever it is connected to: the WAV is written
    // to a file of our own, which is then copied there.
    const bool to_stdout = !sink.raw && o.output == "-";
    const std::string path = to_stdout ? make_temp_wav() : o.output;
    if (!sink.raw) {
        if (path.empty()) {
            std::fprintf(stderr, "kelvomar-tts: cannot create a temporary file\n");
            return EXIT_FAILED;
        }
        // Before the synthesis, so an output that cannot be written costs none.
        if (wav_stream_begin(&sink.wav, path.c_str(), kelvomar_voice_sample_rate(voice.voice)) !=
            0) {
            if (to_stdout) std::remove(path.c_str());
            report_failure("cannot write " + o.output, KELVOMAR_ERR_FILE);
            return EXIT_FAILED;
        }
    }
    const int status =
        kelvomar_synthesize_stream(voice.voice, o.text.c_str(), &o.synth, speak_chunk, &sink);
    end_progress_line(&log);
    if (sink.split > 0 && !o.quiet && !sink.reader_gone)
        std::fprintf(stderr,
                     "kelvomar-tts: %d of %d sentences split to fit the model, at clause or "
                     "word boundaries\n",
                     sink.split, sink.sentences);
    if (sink.raw) {
        if (sink.reader_gone) return EXIT_READER_GONE;
        if (sink.write_failed) {
            std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
            return EXIT_FAILED;
        }
        if (status != KELVOMAR_OK) {
            report_failure("synthesis failed", status);
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }

    // The file takes its place only when it is complete: on any failure an
    // existing file at the path stays as it was.
    int written = KELVOMAR_ERR_FILE;
    if (sink.too_long) {
        wav_stream_abort(&sink.wav);
        std::fprintf(stderr,
                     "kelvomar-tts: the audio is longer than a WAV file holds; use --output-raw\n");
    } else if (status != KELVOMAR_OK && !sink.write_failed) {
        wav_stream_abort(&sink.wav);
        report_failure("synthesis failed", status);
    } else if (wav_stream_finish(&sink.wav) == 0) {
        written = KELVOMAR_OK;
    } else {
        report_failure("cannot write " + o.output, KELVOMAR_ERR_FILE);
    }
    if (to_stdout) {
        const bool copied = written == KELVOMAR_OK && copy_to_stdout(path);
        std::remove(path.c_str());
        if (written == KELVOMAR_OK && !copied) {
            std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
            return EXIT_FAILED;
        }
    }
    if (written != KELVOMAR_OK) return EXIT_FAILED;
    if (to_stdout) return EXIT_OK;
    if (!is_standard_output(o.output)) std::printf("%s\n", o.output.c_str());
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

// ---- info ----------------------------------------------------------------------

int run_info(int argc, char** argv, const std::string& exe_dir) {
    Options o;
    if (parse_options("info", Command::Info, argc, argv, &o) != 0) return EXIT_USAGE;
    if (o.help) {
        print_command_usage(stdout, INFO_USAGE_HEAD, INFO_USAGE_TAIL, default_espeak_data(exe_dir));
        return EXIT_OK;
    }
    NativeVoice voice;
    if (voice.load(o, exe_dir) != 0) return EXIT_FAILED;
    const kelvomar_voice* v = voice.voice;
    std::string json = "{\"model\": " + json_string(voice.model);
    json += ", \"sample_rate\": " + std::to_string(kelvomar_voice_sample_rate(v));
    const int speakers = kelvomar_voice_speaker_count(v);
    json += ", \"speaker_count\": " + std::to_string(speakers);
    json += ", \"speaker_names\": [";
    for (int i = 0; i < speakers; ++i) {
        const char* name = kelvomar_voice_speaker_name(v, i);
        if (i > 0) json += ", ";
        json += name ? json_string(name) : "null";
    }
    json += "], \"espeak_voice\": " + json_string(kelvomar_voice_espeak_voice(v));
    json += ", \"language\": " + json_string(kelvomar_voice_language(v));
    json += "}\n";
    std::fputs(json.c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

// ---- serve -----------------------------------------------------------------

std::atomic<int> g_stop_requests{0};

// The first signal asks the service to stop after its current request; a
// second one ends the process the default way (the first is lost when it
// comes before the service listens, which then starts anyway). During loading
// the handlers are not installed yet.
extern "C" void on_stop_signal(int sig) {
    if (g_stop_requests.fetch_add(1) > 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    tts_shutdown();
}

void install_stop_handlers() {
#if defined(_WIN32)
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#else
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked accept returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

int run_serve(int argc, char** argv, const std::string& exe_dir) {
    Options o;
    if (parse_options("serve", Command::Serve, argc, argv, &o) != 0) return EXIT_USAGE;
    if (o.help) {
        print_command_usage(stdout, SERVE_USAGE_HEAD, SERVE_USAGE_TAIL,
                            default_espeak_data(exe_dir));
        return EXIT_OK;
    }
    // The voice twice: the engine's for "/tts", which stays as it is, and a
    // handle for the audio route.
    NativeVoice voice;
    if (voice.load(o, exe_dir) != 0) return EXIT_FAILED;
    const int loaded = load_engine_voice(o, voice.model, exe_dir);
    if (loaded != 0) return loaded;
    install_stop_handlers();
    std::vector<const char*> allowed;
    for (const std::string& name : o.allowed_hosts) allowed.push_back(name.c_str());
    ServerOptions options;
    options.address = o.host;
    options.port = o.port;
    options.allowed_hosts = allowed.data();
    options.allowed_host_count = static_cast<int>(allowed.size());
    options.voice = voice.voice;
    const int rc = server_run_options(options);
    tts_cleanup();
    if (rc != 0) {
        std::fprintf(stderr, "kelvomar-tts: the service could not start on port %d\n", o.port);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string exe_dir = executable_dir(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) {
        std::fputs(MAIN_USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command == "speak") return run_speak(argc - 2, argv + 2, exe_dir);
    if (command == "info") return run_info(argc - 2, argv + 2, exe_dir);
    if (command == "serve") return run_serve(argc - 2, argv + 2, exe_dir);
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(MAIN_USAGE, stdout);
        return EXIT_OK;
    }
    if (command == "--version") {
        std::printf("kelvomar-tts %s\n", KELVOMAR_VERSION);
        return EXIT_OK;
    }
    if (command[0] == '-') return usage_error(nullptr, "unknown option '" + command + "'");
    return usage_error(nullptr, "unknown command '" + command + "'");
}
