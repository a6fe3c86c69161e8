// kelvomar-tts: the command-line host. It speaks through the library's public
// functions, as any other host would; for serve it is linked with the engine's
// objects, whose service takes the listening address the exports do not.
//
//   kelvomar-tts speak [options] [TEXT...]   speak TEXT (or standard input) into a WAV file
//   kelvomar-tts serve [options]             run the HTTP service
//
// Exit status: 0 when the work was done, 1 when the library reported a
// failure, 2 for a usage error.

#include <algorithm>
#include <atomic>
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

#include "base/build_config.h"
#include "base/c_number.h"
#include "kelvomar_tts.h"
#include "platform/net.h"
#include "server/http_server.h"

// The installed data directory relative to the installed executable's.
#ifndef KELVOMAR_BIN_TO_DATA
#define KELVOMAR_BIN_TO_DATA "../share"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr int DEFAULT_PORT = 5002;
// The engine speaks at most this many bytes of a text.
constexpr size_t TEXT_LIMIT = KELVOMAR_TEXT_LIMIT_BYTES;

const char* const MAIN_USAGE =
    "Usage: kelvomar-tts COMMAND [OPTIONS]\n"
    "\n"
    "Text-to-speech with an ONNX voice.\n"
    "\n"
    "Commands:\n"
    "  speak    speak a text into a WAV file\n"
    "  serve    run the HTTP service (/tts, /ping, /version, /shutdown)\n"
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
    "Speaks TEXT into a 16-bit mono WAV file. The words of TEXT are joined with\n"
    "spaces; without TEXT, or with TEXT \"-\", the text is read from standard input.\n"
    "Prints the path of the file written (nothing when that is standard output).\n"
    "\n"
    "Options:\n";

const char* const SPEAK_USAGE_TAIL =
    "  --speed X           length scale for this text: larger is slower, 1 keeps the\n"
    "                      voice's own (default: 1)\n"
    "  --speaker N         speaker number of a multi-speaker voice, -1 for none\n"
    "                      (default: -1)\n"
    "  --output FILE       the WAV file to write, - for standard output\n"
    "                      (default: output.wav)\n"
    "  -h, --help          show this help\n"
    "  --                  everything after it is text\n";

const char* const SERVE_USAGE_HEAD =
    "Usage: kelvomar-tts serve [OPTIONS]\n"
    "\n"
    "Loads a voice and answers HTTP GET requests on one IPv4 address (this\n"
    "machine only, unless --host says otherwise) until Ctrl-C, SIGTERM or a\n"
    "/shutdown request:\n"
    "  /tts?text=...&fileName=NAME.wav[&speed=X][&speaker=N]\n"
    "  /ping  /version  /shutdown\n"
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

struct Options {
    std::string model;
    std::string config;
    std::string espeak_data;
    bool espeak_given = false;
    float speed = 1.0f;
    int speaker = -1;
    std::string output = "output.wav";
    int port = DEFAULT_PORT;
    uint32_t host = NET_LOOPBACK_ADDRESS;
    std::vector<std::string> allowed_hosts;
    std::string text;
    bool text_given = false;
    bool from_stdin = false;
    bool dash = false;  // the text "-": standard input, asked for explicitly
    bool help = false;
};

int usage_error(const char* command, const std::string& message) {
    std::fprintf(stderr, "kelvomar-tts: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'kelvomar-tts %s --help'.\n", command);
    else
        std::fprintf(stderr, "Try 'kelvomar-tts --help'.\n");
    return EXIT_USAGE;
}

// Parses the arguments after the command. Returns 0, or EXIT_USAGE after a
// message.
int parse_options(const char* command, bool speak, int argc, char** argv, Options* o) {
    bool only_text = false;
    int words = 0;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_text || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!speak) return usage_error(command, "unexpected argument '" + arg + "'");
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
        // --name VALUE or --name=VALUE.
        std::string name = arg;
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const bool known =
            name == "--model" || name == "--config" || name == "--espeak-data" ||
            (speak && (name == "--speed" || name == "--speaker" || name == "--output")) ||
            (!speak && (name == "--port" || name == "--host" || name == "--allow-host"));
        if (!known) return usage_error(command, "unknown option '" + name + "'");
        if (!has_value) {
            if (i + 1 >= argc) return usage_error(command, "option '" + name + "' needs a value");
            value = argv[++i];
        }
        if (name == "--model") {
            o->model = value;
        } else if (name == "--config") {
            o->config = value;
        } else if (name == "--espeak-data") {
            o->espeak_data = value;
            o->espeak_given = true;
        } else if (name == "--output") {
            o->output = value;
        } else if (name == "--speed") {
            if (!parse_float(value.c_str(), &o->speed) || !(o->speed > 0.0f))
                return usage_error(command, "--speed needs a positive number, not '" + value + "'");
        } else if (name == "--speaker") {
            if (!parse_int(value.c_str(), -1, INT_MAX, &o->speaker))
                return usage_error(
                    command, "--speaker needs a whole number of -1 or more, not '" + value + "'");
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
        // An empty path is a mistake (an unset variable), not a request for the default.
        if ((name == "--model" || name == "--output" || name == "--config" ||
             name == "--espeak-data") &&
            value.empty())
            return usage_error(command, "option '" + name + "' needs a value");
    }
    // A data directory the user named must be there: espeak-ng would otherwise
    // fall back to its default without a word.
    if (o->espeak_given && !dir_exists(o->espeak_data))
        return usage_error(command, "--espeak-data: no such directory '" + o->espeak_data + "'");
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

// Reads standard input up to one byte beyond the text limit, then stops: an
// endless stream (yes hello | kelvomar-tts speak) must not grow without
// bound. *cut tells whether more came than the engine speaks.
bool read_stdin(std::string* text, bool* cut) {
    char buf[4096];
    size_t n;
    while (text->size() <= TEXT_LIMIT) {
        const size_t want = std::min(sizeof buf, TEXT_LIMIT + 1 - text->size());
        n = std::fread(buf, 1, want, stdin);
        if (n == 0) break;
        text->append(buf, n);
    }
    *cut = text->size() > TEXT_LIMIT;
    if (*cut) text->resize(TEXT_LIMIT);
    return !std::ferror(stdin);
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

// ---- "--output -": the WAV goes to standard output ---------------------------

// A new empty file of our own in the system's temporary directory, for the
// engine to replace with the WAV that then goes to standard output. Empty
// when none can be made.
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

// Copies the file at path to standard output as it is. False on any failure.
bool copy_to_stdout(const std::string& path) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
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

// Loads the voice the options name. Returns 0, EXIT_FAILED or EXIT_USAGE.
int load_voice(const Options& o, const std::string& exe_dir) {
    std::string model = o.model;
    if (model.empty()) {
        std::string looked;
        model = find_demo_voice(exe_dir, &looked);
        if (model.empty()) {
            std::fprintf(stderr,
                         "kelvomar-tts: the demo voice is not installed (looked for %s); "
                         "name a voice with --model PATH\n",
                         looked.c_str());
            return EXIT_FAILED;
        }
    }
    // An absent default data directory means espeak-ng's own default; a
    // directory the user named is passed on as it is.
    std::string espeak = o.espeak_given ? o.espeak_data : default_espeak_data(exe_dir);
    const bool use_espeak = o.espeak_given || dir_exists(espeak);
    if (tts_load_model(model.c_str(), o.config.empty() ? nullptr : o.config.c_str(),
                       use_espeak ? espeak.c_str() : nullptr) != 0) {
        tts_cleanup();
        std::fprintf(stderr, "kelvomar-tts: cannot load the voice %s\n", model.c_str());
        return EXIT_FAILED;
    }
    return 0;
}

int run_speak(int argc, char** argv, const std::string& exe_dir) {
    Options o;
    if (parse_options("speak", true, argc, argv, &o) != 0) return EXIT_USAGE;
    if (o.help) {
        print_command_usage(stdout, SPEAK_USAGE_HEAD, SPEAK_USAGE_TAIL,
                            default_espeak_data(exe_dir));
        return EXIT_OK;
    }
    if (o.from_stdin) {
#if defined(_WIN32)
        const bool terminal = _isatty(_fileno(stdin)) != 0;
#else
        const bool terminal = isatty(STDIN_FILENO) != 0;
#endif
        // Waiting silently on a terminal looks like a hang; "-" asks for it.
        if (terminal && !o.dash) return usage_error("speak", "no text given");
        bool cut = false;
        if (!read_stdin(&o.text, &cut)) {
            std::fprintf(stderr, "kelvomar-tts: cannot read standard input\n");
            return EXIT_FAILED;
        }
        if (cut)
            std::fprintf(stderr,
                         "kelvomar-tts: the text is longer than %zu bytes; only the first %zu "
                         "are spoken\n",
                         TEXT_LIMIT, TEXT_LIMIT);
    }
    if (is_blank(o.text)) return usage_error("speak", "no text given");
    if (o.text.size() > TEXT_LIMIT)
        std::fprintf(stderr, "kelvomar-tts: the text is %zu bytes; only the first %zu are spoken\n",
                     o.text.size(), TEXT_LIMIT);

    // "-" is standard output, whatever it is connected to: the engine writes a
    // file of our own, which is then copied there.
    const bool to_stdout = o.output == "-";
    const std::string path = to_stdout ? make_temp_wav() : o.output;
    if (path.empty()) {
        std::fprintf(stderr, "kelvomar-tts: cannot create a temporary file\n");
        return EXIT_FAILED;
    }
    const int loaded = load_voice(o, exe_dir);
    if (loaded != 0) {
        if (to_stdout) std::remove(path.c_str());
        return loaded;
    }
    const int rc = tts_to_file(o.text.c_str(), path.c_str(), o.speed, o.speaker);
    tts_cleanup();
    if (to_stdout) {
        const bool copied = rc == 0 && copy_to_stdout(path);
        std::remove(path.c_str());
        if (rc == 0 && !copied) {
            std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
            return EXIT_FAILED;
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "kelvomar-tts: synthesis failed\n");
        return EXIT_FAILED;
    }
    if (to_stdout) return EXIT_OK;
    if (!is_standard_output(o.output)) std::printf("%s\n", o.output.c_str());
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
    if (parse_options("serve", false, argc, argv, &o) != 0) return EXIT_USAGE;
    if (o.help) {
        print_command_usage(stdout, SERVE_USAGE_HEAD, SERVE_USAGE_TAIL,
                            default_espeak_data(exe_dir));
        return EXIT_OK;
    }
    const int loaded = load_voice(o, exe_dir);
    if (loaded != 0) return loaded;
    install_stop_handlers();
    std::vector<const char*> allowed;
    for (const std::string& name : o.allowed_hosts) allowed.push_back(name.c_str());
    ServerOptions options;
    options.address = o.host;
    options.port = o.port;
    options.allowed_hosts = allowed.data();
    options.allowed_host_count = static_cast<int>(allowed.size());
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
