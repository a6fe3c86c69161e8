// The table of kelvomar-tts's options: one row each, with its parser. Adding
// an option is one row here (and, when it is new, a field in CliOptions).
#include <climits>
#include <cstdint>

#include "src/base/ipv4.h"
#include "tools/cli/numbers.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"

// espeak-ng's data directory when --espeak-data is not given: the build's
// (KELVOMAR_CLI_ESPEAK_DEFAULT); on Windows the one beside the executable.
#if defined(_WIN32)
#define CLI_ESPEAK_DEFAULT_TEXT "espeak-ng-data beside the executable"
#else
// Used as the default of the --espeak-data row, so it must expand to a string that CliDefault
// takes as words.
#define CLI_ESPEAK_DEFAULT_TEXT KELVOMAR_CLI_ESPEAK_DEFAULT
#endif

namespace {

// Every command that works with a loaded voice, which leaves out voices; a row that applies there
// as well adds CLI_VOICES itself.
constexpr unsigned VOICE_COMMANDS = CLI_SPEAK | CLI_INFO | CLI_SERVE | CLI_BATCH | CLI_PHONEMES;

// Builds the message from the row, so it follows the range when that changes: --port with 0 gives
// "--port needs a number from 1 to 65535, not '0'". The row must have a noun, because a null
// pointer cannot be appended to a string.
std::string range_error(const CliOption& o, const std::string& value) {
    return std::string(o.name) + " needs " + o.noun + " from " + cli_format_number(o.lo) + " to " +
           cli_format_number(o.hi) + ", not '" + value + "'";
}

// A float within the row's range, compared as the library compares it: in
// float, so each end is accepted as the header's constant.
std::string read_float(const CliOption& o, const std::string& value, float* out) {
    // Parsed as a double first, so that text which is no finite decimal is refused before the
    // range is looked at.
    double v = 0.0;
    if (!cli_parse_decimal(value, &v)) return range_error(o, value);
    const float f = static_cast<float>(v);
    // An end of 0.2f is about 0.200000003 once it is stored in the row's double, so a typed 0.2
    // would fall just below it if compared as doubles. As floats the two are equal. The negated
    // form also refuses a value for which neither comparison holds.
    if (!(f >= static_cast<float>(o.lo) && f <= static_cast<float>(o.hi)))
        return range_error(o, value);
    *out = f;
    // An empty string means success to cli_parse_options. The target is written only on this path,
    // so a refused value leaves the default in place.
    return {};
}

// For whole numbers that the options keep as int. The row's ends must lie within int, since the
// cast after the check does not test again. A fraction such as 1.5 is refused with the range
// message.
std::string read_int(const CliOption& o, const std::string& value, int* out) {
    int64_t v = 0;
    if (!cli_parse_whole(value, static_cast<int64_t>(o.lo), static_cast<int64_t>(o.hi), &v))
        return range_error(o, value);
    *out = static_cast<int>(v);
    return {};
}

// The row's low end must not be negative: a negative number that passed the check would turn into
// a huge size_t in the cast.
std::string read_size(const CliOption& o, const std::string& value, size_t* out) {
    int64_t v = 0;
    if (!cli_parse_whole(value, static_cast<int64_t>(o.lo), static_cast<int64_t>(o.hi), &v))
        return range_error(o, value);
    *out = static_cast<size_t>(v);
    return {};
}

// Compares in double, without the narrowing of read_float, because the field it fills is a double.
// A fraction is accepted here, unlike in read_int.
std::string read_double(const CliOption& o, const std::string& value, double* out) {
    double v = 0.0;
    if (!cli_parse_decimal(value, &v) || !(v >= o.lo && v <= o.hi)) return range_error(o, value);
    *out = v;
    return {};
}

// A flag's parser gets an empty value and ignores it. Giving the flag twice changes nothing. For
// speak, check_together refuses it beside --phonemes.
std::string set_ssml(const CliOption&, const std::string&, CliOptions* o) {
    o->synth.ssml = 1;
    return {};
}

// Only the path is kept here; the file is not opened while options are read. Given twice, the last
// one counts.
std::string set_lexicon(const CliOption&, const std::string& v, CliOptions* o) {
    o->lexicon = v;
    return {};
}

// Kept in the tool's own options and not in synth, where --ssml goes. That the two exclude each
// other is checked after all options are read, so their order does not matter.
std::string set_phonemes(const CliOption&, const std::string&, CliOptions* o) {
    o->phonemes = true;
    return {};
}

// An empty path does not get here: the row is CLI_PATH, and cli_parse_options refuses an empty
// value of that kind first. For info, check_together refuses this option together with a voice
// given as an argument.
std::string set_model(const CliOption&, const std::string& v, CliOptions* o) {
    o->model = v;
    return {};
}

// Belongs to --model alone. With serve, check_together refuses it when voices come only from
// --voice or --voices, whichever order they are given in.
std::string set_config(const CliOption&, const std::string& v, CliOptions* o) {
    o->config = v;
    return {};
}

std::string set_espeak_data(const CliOption&, const std::string& v, CliOptions* o) {
    o->espeak_data = v;
    // Marks the directory as the user's own choice, which check_together then requires to exist.
    // The check comes after all options, so of several directories only the last one is tested.
    o->espeak_given = true;
    return {};
}

std::string set_output(const CliOption&, const std::string& v, CliOptions* o) {
    o->output = v;
    // The output field starts as "output.wav", so its text cannot tell whether the user gave it.
    // The check against --output-raw needs this flag, and would miss an explicit "-o output.wav"
    // without it.
    o->output_given = true;
    return {};
}

// The name "-" is stored as it is; check_together later turns it into reading standard input, and
// refuses a file given beside text on the command line.
std::string set_file(const CliOption&, const std::string& v, CliOptions* o) {
    o->text_file = v;
    return {};
}

// The name is not judged here. An empty value from the command line leaves the field as if the
// option had not been given.
std::string set_format(const CliOption&, const std::string& v, CliOptions* o) {
    o->format_name = v;
    return {};
}

std::string set_timings(const CliOption&, const std::string& v, CliOptions* o) {
    o->timings_path = v;
    // Bits are added, not assigned, so that --timings and --subtitles work together in either
    // order. Assigning in set_subtitles would drop the phonemes asked for here.
    o->synth.timings |= KELVOMAR_TIMINGS_WORDS | KELVOMAR_TIMINGS_PHONEMES;
    return {};
}

std::string set_subtitles(const CliOption& opt, const std::string& v, CliOptions* o) {
    const size_t dot = v.rfind('.');
    // Takes everything from the last dot: "talk.en.vtt" gives ".vtt", while "talk" gives an empty
    // extension and is refused. The comparison below is exact, so ".SRT" is refused too.
    const std::string ext = dot == std::string::npos ? "" : v.substr(dot);
    if (ext != ".srt" && ext != ".vtt")
        return std::string(opt.name) + " needs a file ending in .srt or .vtt, not '" + v + "'";
    o->subtitles_path = v;
    // Cues are built from words, so only word times are requested. This follows the extension
    // check, so a refused file name does not switch timings on.
    o->synth.timings |= KELVOMAR_TIMINGS_WORDS;
    return {};
}

// Shared by two rows, one for speak and serve and one for batch. Each passes itself in, so the
// range and the name in a message come from the row in use.
std::string set_threads(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->threads);
}
// Functions of this kind feed the help text. They read an options object fresh from its
// constructor, so a default changed there shows up in the help without an edit to the table.
double threads_default(const CliOptions& d) {
    return d.threads;
}

// Always a name, also one that is a number ("3922" in a large corpus's map).
std::string set_speaker_name(const CliOption& opt, const std::string& v, CliOptions* o) {
    // An empty speaker_name is also the state in which no name was given, so it cannot stand for a
    // choice.
    if (v.empty()) return std::string(opt.name) + " needs a name of the voice's speaker map";
    o->speaker_name = v;
    // Drops a number set by an earlier --speaker, so that "--speaker 3 --speaker-name anna" leaves
    // only the name.
    o->synth.speaker = -1;
    return {};
}

// Changes no output path itself; check_together uses it with output_given to refuse both options
// at once.
std::string set_output_raw(const CliOption&, const std::string&, CliOptions* o) {
    o->output_raw = true;
    return {};
}

// Off unless given, so request texts stay out of the log lines by default.
std::string set_log_texts(const CliOption&, const std::string&, CliOptions* o) {
    o->log_texts = true;
    return {};
}

std::string set_quiet(const CliOption&, const std::string&, CliOptions* o) {
    // Writes the same field as --log-level, so the later of the two counts: "--quiet --log-level
    // info" ends at info. Lines of an options file are applied before the command line, so a
    // --quiet typed there also beats a log-level in the file.
    o->log_level = KELVOMAR_LOG_ERROR;
    return {};
}

std::string set_log_level(const CliOption& opt, const std::string& v, CliOptions* o) {
    static const struct {
        const char* name;
        int level;
    } levels[] = {{"error", KELVOMAR_LOG_ERROR},
                  {"warning", KELVOMAR_LOG_WARNING},
                  {"info", KELVOMAR_LOG_INFO}};
    // Names are matched exactly, in lower case; a prefix such as "warn" is refused. A level added
    // to this list also has to go into the error message below and the row's help.
    for (const auto& l : levels) {
        if (v != l.name) continue;
        o->log_level = l.level;
        return {};
    }
    return std::string(opt.name) + " needs error, warning or info, not '" + v + "'";
}

std::string set_json(const CliOption&, const std::string&, CliOptions* o) {
    o->json = true;
    return {};
}

// Records the path only. cli_parse_options has already read the file by the time parsers run,
// because the file's lines must be applied before those of the command line. With several, the
// last one is read.
std::string set_options_file(const CliOption&, const std::string& v, CliOptions* o) {
    o->options_file = v;
    return {};
}

std::string add_voice(const CliOption&, const std::string& v, CliOptions* o) {
    // Appended rather than assigned, which makes the option repeatable and keeps the order across
    // --voice and --voices. The false marks a single model, not a directory to search.
    o->voice_sources.push_back(CliVoiceSource{v, false});
    return {};
}

// A directory named here must be there; an empty one is fine (an
// administrator's own starts empty) as long as some voice is served.
std::string add_voices_dir(const CliOption& opt, const std::string& v, CliOptions* o) {
    // Tested while options are applied, so a mistyped directory ends as a usage error before any
    // voice is loaded.
    if (!cli_dir_exists(v)) return std::string(opt.name) + ": no such directory '" + v + "'";
    o->voice_sources.push_back(CliVoiceSource{v, true});
    return {};
}

std::string set_rate(const CliOption& opt, const std::string& v, CliOptions* o) {
    // Set even if the value is then refused, which does no harm because a refused value ends the
    // parsing. check_together needs it to reject --rate beside --speed: both write synth.rate, so
    // the later would otherwise silently win.
    o->rate_given = true;
    return read_float(opt, v, &o->synth.rate);
}
double rate_default(const CliOptions& d) {
    return d.synth.rate;
}

// A length scale is the inverse of a rate: the range is the rate's, inverted,
// and the rate it gives is checked against the rate's own ends.
std::string set_speed(const CliOption& opt, const std::string& v, CliOptions* o) {
    o->speed_given = true;
    double speed = 0.0;
    // Zero and negative values are refused before the division below. The message shows the row's
    // ends, which are the rate's ends inverted.
    if (!cli_parse_decimal(v, &speed) || !(speed > 0.0)) return range_error(opt, v);
    // A speed of 2 gives a rate of 0.5, half as fast; a speed of 0.5 gives a rate of 2.
    const float rate = static_cast<float>(1.0 / speed);
    // Tested on the resulting float and not on the typed speed, because inverting and rounding can
    // move a value at an end of the range slightly.
    if (!(rate >= KELVOMAR_RATE_MIN && rate <= KELVOMAR_RATE_MAX)) return range_error(opt, v);
    o->synth.rate = rate;
    return {};
}
// Derived from the default rate, so the two defaults in the help cannot disagree. It needs a
// default rate other than 0.
double speed_default(const CliOptions& d) {
    return 1.0 / d.synth.rate;
}

// The row starts at 0, so a factor of 0 is accepted; a negative one is refused with the range.
std::string set_volume(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_float(opt, v, &o->synth.volume);
}
double volume_default(const CliOptions& d) {
    return d.synth.volume;
}

// Zero is within the row's range and asks for no pause between sentences.
std::string set_sentence_silence(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_float(opt, v, &o->synth.sentence_silence);
}
double sentence_silence_default(const CliOptions& d) {
    return d.synth.sentence_silence;
}

// Has no default function beside it: the value belongs to the voice, which is not loaded when help
// is printed, so the row describes it in words. The same holds for --noise-w.
std::string set_noise_scale(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_float(opt, v, &o->synth.noise_scale);
}

std::string set_noise_w(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_float(opt, v, &o->synth.noise_w);
}

// A value that looks like a number must be one (-1 or more); any other is a
// name of the voice's speaker map.
std::string set_speaker(const CliOption& opt, const std::string& v, CliOptions* o) {
    // An empty value counts as numeric so that it reaches the number check and is refused there,
    // instead of being stored as an empty name.
    const char c = v.empty() ? '\0' : v[0];
    // Only the first character decides. "anna" is a name, "12" a number, and "3rd" or " 3" an
    // error rather than a name. A name that starts with a digit or a sign has to be given with
    // --speaker-name.
    const bool numeric = c == '\0' || c == '-' || c == '+' || (c >= '0' && c <= '9') || c == ' ' ||
                         (c >= '\t' && c <= '\r');
    if (!numeric) {
        o->speaker_name = v;
        return {};
    }
    int64_t n = 0;
    // The range is written here because the row has no noun, so range_error cannot be used. The
    // upper end keeps the cast to int exact.
    if (!cli_parse_whole(v, -1, INT_MAX, &n))
        return std::string(opt.name) +
               " needs a speaker name or a whole number of -1 or more, not '" + v + "'";
    o->synth.speaker = static_cast<int>(n);
    // A name from an earlier --speaker or --speaker-name must not remain beside the number given
    // last.
    o->speaker_name.clear();
    return {};
}
// Shown as a plain number in the help, although the option also takes names.
double speaker_default(const CliOptions& d) {
    return d.synth.speaker;
}

// Read as the service reads it (no line of an options file holds a NUL).
std::string set_host(const CliOption& opt, const std::string& v, CliOptions* o) {
    uint32_t address = 0;
    // A result of 0 means the text was read as an address. Only the text is kept; the parsed
    // address serves the check alone.
    if (ipv4_parse(v.c_str(), &address) != 0)
        return std::string(opt.name) +
               " needs an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '" + v + "'";
    o->host = v;
    return {};
}

// A name as a Host header carries it, without a port.
std::string add_allowed_host(const CliOption& opt, const std::string& v, CliOptions* o) {
    // A colon would start a port and a slash a path, so "tts.example.org:80" and a pasted web
    // address are refused. Blanks are refused anywhere in the name, not only at its ends.
    if (v.empty() || v.find_first_of(": \t/") != std::string::npos)
        return std::string(opt.name) + " needs a host name such as tts.example.org, not '" + v +
               "'";
    // Repeatable: each use adds a name. Names in an options file are dropped as a whole when the
    // command line gives the option too.
    o->allowed_hosts.push_back(v);
    return {};
}

// The --workers of serve, which fills the server parameters. Batch has its own row and its own
// field, set by set_workers; find_option picks the row by the command.
std::string set_server_workers(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->server.workers);
}
double server_workers_default(const CliOptions& d) {
    return d.server.workers;
}

// The row allows 0, which lets no request wait.
std::string set_queue_length(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->server.queue_length);
}
double queue_length_default(const CliOptions& d) {
    return d.server.queue_length;
}

// Takes fractions such as 1.5, unlike the other service limits, which are whole numbers.
std::string set_max_audio_seconds(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_double(opt, v, &o->server.max_audio_seconds);
}
double max_audio_seconds_default(const CliOptions& d) {
    return d.server.max_audio_seconds;
}

std::string set_max_body_bytes(const CliOption& opt, const std::string& v, CliOptions* o) {
    // The field is a size_t, so read_int does not fit. The row starts at 1, which keeps the cast
    // from ever seeing a negative number.
    return read_size(opt, v, &o->server.max_body_bytes);
}
double max_body_bytes_default(const CliOptions& d) {
    // The cast is explicit because a double holds whole numbers exactly only up to 2 to the 53rd.
    return static_cast<double>(d.server.max_body_bytes);
}

// The row starts at 1, so 0 cannot be used to switch this limit off.
std::string set_write_stall_ms(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->server.write_stall_ms);
}
double write_stall_ms_default(const CliOptions& d) {
    return d.server.write_stall_ms;
}

// Its row also starts at 1: a connection always has a limit.
std::string set_connection_ms(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->server.connection_ms);
}
double connection_ms_default(const CliOptions& d) {
    return d.server.connection_ms;
}

// Here 0 is allowed, unlike for the two times above: answers under way then get no extra time.
std::string set_drain_ms(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->server.drain_ms);
}
double drain_ms_default(const CliOptions& d) {
    return d.server.drain_ms;
}

// The row's range leaves out 0, which would let the system pick a port.
std::string set_port(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->port);
}
double port_default(const CliOptions& d) {
    return d.port;
}

// The directory is not looked for here, unlike with --voices, because one that does not exist yet
// is allowed.
std::string set_out_dir(const CliOption&, const std::string& v, CliOptions* o) {
    o->out_dir = v;
    return {};
}

// Fills the field of batch, not the server parameters. 0 stays as it is here and is turned into a
// count later.
std::string set_workers(const CliOption& opt, const std::string& v, CliOptions* o) {
    return read_int(opt, v, &o->workers);
}
double workers_default(const CliOptions& d) {
    return d.workers;
}

// Only noted here; it does not relax the checks of other options, which are applied as for a full
// run.
std::string set_dry_run(const CliOption&, const std::string&, CliOptions* o) {
    o->dry_run = true;
    return {};
}

// Off by default, so one failed row does not end a batch.
std::string set_fail_fast(const CliOption&, const std::string&, CliOptions* o) {
    o->fail_fast = true;
    return {};
}

}  // namespace

// find_option returns the first row that has both the name and the command's bit, so rows that
// share a name, as the two for --workers do, must not share a command. Values are given by
// position, in the order of CliOption's fields. A row whose parser can call range_error needs a
// noun and both ends; a null noun means no range. The kind matters as well: CLI_PATH refuses an
// empty value before the parser runs, CLI_VALUE leaves that to the parser, and CLI_FLAG takes no
// value at all.
const CliOption CLI_OPTIONS[] = {
    {"--model", nullptr, VOICE_COMMANDS, CLI_PATH, "PATH", set_model, "ONNX voice model",
     "the bundled demo voice", nullptr, 0, 0,
     "The bundled demo voice is a generated diphone voice that speaks English from units "
     "recorded from espeak-ng."},
    {"--config", nullptr, VOICE_COMMANDS, CLI_PATH, "PATH", set_config, "voice configuration",
     "the model path + \".json\"", nullptr, 0, 0, nullptr},
    {"--espeak-data", nullptr, VOICE_COMMANDS | CLI_VOICES, CLI_PATH, "DIR", set_espeak_data,
     "the espeak-ng data directory", CLI_ESPEAK_DEFAULT_TEXT, nullptr, 0, 0,
     "When that directory does not exist, espeak-ng's own default. A directory named here "
     "must exist."},
    {"--threads", nullptr, CLI_SPEAK | CLI_SERVE, CLI_VALUE, "N", set_threads,
     "ONNX Runtime threads per model run; 0 for one per core", threads_default, "a whole number", 0,
     KELVOMAR_INTRA_OP_THREADS_MAX,
     "Several processes side by side run faster with a few threads each than with every "
     "core each: K processes of T threads with K times T the number of cores."},
    {"--file", "-f", CLI_SPEAK, CLI_PATH, "FILE", set_file,
     "read the text from FILE (- for standard input)", nullptr, nullptr, 0, 0, nullptr},
    {"--output", "-o", CLI_SPEAK, CLI_PATH, "FILE", set_output,
     "the audio file to write, - for standard output", "output.wav", nullptr, 0, 0,
     "The file appears only when it is complete (on Linux it has no name until then), so a "
     "failure or a signal never leaves a partial file. A symbolic link, device or pipe is "
     "written in place; standard output (- or /dev/stdout) gets the audio as it is made, a WAV "
     "on a pipe with a stream's placeholder sizes."},
    {"--format", nullptr, CLI_SPEAK, CLI_VALUE, "NAME", set_format,
     "the audio format: wav, pcm (raw samples, no header), flac, opus (in Ogg) or mp3",
     "from the extension of --output (.wav, .pcm or .raw, .flac, .opus or .ogg, .mp3), else wav",
     nullptr, 0, 0,
     "An extension that names no format is a usage error. A format this build of the library "
     "lacks is refused (status 1)."},
    {"--timings", nullptr, CLI_SPEAK, CLI_PATH, "FILE", set_timings,
     "also write when each word and phoneme is heard, as JSON (seconds in the audio)", nullptr,
     nullptr, 0, 0,
     "Words carry their text, start, end, their bytes in their line or file and their "
     "sentence; phonemes their IPA symbol, start and end. A voice without durations gives "
     "no words."},
    {"--subtitles", nullptr, CLI_SPEAK, CLI_PATH, "FILE", set_subtitles,
     "also write captions of a few words each, SRT for .srt, WebVTT for .vtt", nullptr, nullptr, 0,
     0, "A cue never spans two sentences. A voice without durations gives one cue a sentence."},
    {"--output-raw", nullptr, CLI_SPEAK, CLI_FLAG, nullptr, set_output_raw,
     "write raw 16-bit little-endian mono samples to standard output instead, each sentence "
     "as soon as it is made",
     nullptr, nullptr, 0, 0, "For a player such as aplay(1)."},
    {"--rate", nullptr, CLI_SPEAK, CLI_VALUE, "X", set_rate,
     "speaking rate, larger is faster: the voice's length scale is divided by it", rate_default,
     "a positive number", KELVOMAR_RATE_MIN, KELVOMAR_RATE_MAX, nullptr},
    {"--speed", nullptr, CLI_SPEAK, CLI_VALUE, "X", set_speed,
     "length scale, larger is slower: the same as --rate 1/X", speed_default, "a positive number",
     1.0 / KELVOMAR_RATE_MAX, 1.0 / KELVOMAR_RATE_MIN, nullptr},
    {"--volume", nullptr, CLI_SPEAK, CLI_VALUE, "X", set_volume, "loudness factor", volume_default,
     "a number", 0, KELVOMAR_VOLUME_MAX, nullptr},
    {"--sentence-silence", nullptr, CLI_SPEAK, CLI_VALUE, "S", set_sentence_silence,
     "seconds of silence between sentences", sentence_silence_default, "seconds", 0,
     KELVOMAR_SENTENCE_SILENCE_MAX, nullptr},
    {"--noise-scale", nullptr, CLI_SPEAK, CLI_VALUE, "X", set_noise_scale,
     "the model's noise scale", "the voice's own", "a number", 0, KELVOMAR_NOISE_MAX, nullptr},
    {"--noise-w", nullptr, CLI_SPEAK, CLI_VALUE, "X", set_noise_w, "the model's noise width",
     "the voice's own", "a number", 0, KELVOMAR_NOISE_MAX, nullptr},
    {"--speaker", nullptr, CLI_SPEAK, CLI_VALUE, "NAME|N", set_speaker,
     "a speaker of a multi-speaker voice, by name or number; -1 for the voice's default",
     speaker_default, nullptr, 0, 0, nullptr},
    {"--speaker-name", nullptr, CLI_SPEAK, CLI_VALUE, "NAME", set_speaker_name,
     "a speaker by name, also when the name is a number", nullptr, nullptr, 0, 0, nullptr},
    {"--ssml", nullptr, CLI_SPEAK | CLI_PHONEMES, CLI_FLAG, nullptr, set_ssml,
     "the text is speech markup (<speak>...</speak>); a text that begins with <speak is read "
     "as markup without it",
     nullptr, nullptr, 0, 0,
     "Markup from standard input is read whole, not line by line. The supported elements are "
     "listed in docs/markup.md; a document that is not well-formed is refused (status 1) with "
     "its line and column."},
    {"--lexicon", nullptr, CLI_SPEAK | CLI_PHONEMES, CLI_PATH, "FILE", set_lexicon,
     "pronunciations of words (a TSV file: WORDS, optional case rule, /IPA/ or a respelling), "
     "before the voice's own lexicon",
     nullptr, nullptr, 0, 0, "The format is described in docs/markup.md."},
    {"--phonemes", nullptr, CLI_SPEAK, CLI_FLAG, nullptr, set_phonemes,
     "the text is IPA phonemes, spoken without espeak-ng", nullptr, nullptr, 0, 0,
     "Sentences end at . ! ?, white space separates words; symbols the voice's map lacks are "
     "left out (kelvomar-tts phonemes lists them)."},
    {"--log-level", nullptr, CLI_ALL_COMMANDS, CLI_VALUE, "LEVEL", set_log_level,
     "the most detailed lines printed on standard error: error, warning or info", "info", nullptr,
     0, 0, nullptr},
    {"--quiet", nullptr, CLI_ALL_COMMANDS, CLI_FLAG, nullptr, set_quiet,
     "print only errors on standard error: the same as --log-level error", nullptr, nullptr, 0, 0,
     nullptr},
    {"--log-texts", nullptr, CLI_SERVE, CLI_FLAG, nullptr, set_log_texts,
     "show the text of a /tts request in its log line; without it, only the text's size", nullptr,
     nullptr, 0, 0, nullptr},
    {"--host", nullptr, CLI_SERVE, CLI_VALUE, "ADDRESS", set_host,
     "IPv4 address to listen on: 0.0.0.0 serves the network", "127.0.0.1", nullptr, 0, 0, nullptr},
    {"--allow-host", nullptr, CLI_SERVE, CLI_VALUE, "NAME", add_allowed_host,
     "answer requests for this host name too (repeatable); IP addresses, localhost and, off "
     "loopback, this machine's name are always answered",
     nullptr, nullptr, 0, 0, "A name as a Host header carries it, without a port."},
    {"--port", nullptr, CLI_SERVE, CLI_VALUE, "N", set_port, "TCP port", port_default, "a number",
     1, 65535, nullptr},
    {"--workers", nullptr, CLI_SERVE, CLI_VALUE, "N", set_server_workers,
     "synthesis workers: requests made at once; 0 for as many as the cores and the memory allow",
     server_workers_default, "a whole number", 0, CLI_WORKERS_MAX,
     "Each worker runs one model run at a time with --threads threads: workers times threads "
     "near the number of cores serves the most."},
    {"--queue-length", nullptr, CLI_SERVE, CLI_VALUE, "N", set_queue_length,
     "requests that may wait for a worker; beyond them the answer is 503 with Retry-After",
     queue_length_default, "a whole number", 0, CLI_QUEUE_MAX, nullptr},
    {"--max-audio-seconds", nullptr, CLI_SERVE, CLI_VALUE, "S", set_max_audio_seconds,
     "the most audio one request may make", max_audio_seconds_default, "seconds", 1,
     CLI_AUDIO_SECONDS_MAX, nullptr},
    {"--max-body-bytes", nullptr, CLI_SERVE, CLI_VALUE, "N", set_max_body_bytes,
     "the largest POST body (a text to speak) accepted; a larger one is answered 413",
     max_body_bytes_default, "a whole number", 1, CLI_BODY_BYTES_MAX, nullptr},
    {"--write-stall-ms", nullptr, CLI_SERVE, CLI_VALUE, "MS", set_write_stall_ms,
     "a client that takes no byte of its answer for this long is dropped", write_stall_ms_default,
     "milliseconds", 1, CLI_STALL_MS_MAX, nullptr},
    {"--connection-ms", nullptr, CLI_SERVE, CLI_VALUE, "MS", set_connection_ms,
     "the longest a connection may last", connection_ms_default, "milliseconds", 1,
     CLI_CONNECTION_MS_MAX, nullptr},
    {"--drain-ms", nullptr, CLI_SERVE, CLI_VALUE, "MS", set_drain_ms,
     "on SIGTERM, how long the answers under way may go on before they are cut", drain_ms_default,
     "milliseconds", 0, CLI_DRAIN_MS_MAX,
     "Meanwhile nothing new is accepted, requests waiting for a worker get 503 and /health "
     "answers 503."},
    {"--voice", nullptr, CLI_SERVE, CLI_PATH, "PATH", add_voice,
     "serve this voice model too, with PATH.json beside it (repeatable)", nullptr, nullptr, 0, 0,
     "The voices are served in the order given, --model first; the first is the default. "
     "A voice named here that does not load stops the start."},
    {"--voices", nullptr, CLI_SERVE, CLI_PATH, "DIR", add_voices_dir,
     "serve every voice in DIR: each *.onnx with its .json, in DIR and in its subdirectories "
     "(repeatable)",
     nullptr, nullptr, 0, 0,
     "In the order of their paths. A model there without its .json, one that does not load, "
     "or one whose id (its file name without .onnx) another voice has, is reported and skipped; "
     "the start fails only when no voice is left at all."},
    {"--options-file", nullptr, CLI_SERVE, CLI_PATH, "FILE", set_options_file,
     "read options from FILE: one a line, name = value, or the name alone for a flag", nullptr,
     nullptr, 0, 0,
     "Names are the long options without their dashes; a repeatable option is given on several "
     "lines; a line whose first character other than a blank is # is a comment. An option "
     "given on the command line wins over the file's lines for it (all of them, for a "
     "repeatable one). An unknown name or a bad value is a usage error naming the file and "
     "line."},
    {"--json", nullptr, CLI_VOICES, CLI_FLAG, nullptr, set_json,
     "print the list as one JSON object, as the service's /voices answers", nullptr, nullptr, 0, 0,
     nullptr},
    {"--out", nullptr, CLI_BATCH, CLI_PATH, "DIR", set_out_dir,
     "the directory of the output files and of their manifest.jsonl", nullptr, nullptr, 0, 0,
     "Made when it is not there. Each file appears only when it is complete."},
    {"--voice", nullptr, CLI_BATCH, CLI_PATH, "PATH", add_voice,
     "load this voice model too, with PATH.json beside it (repeatable); rows name it by its id",
     nullptr, nullptr, 0, 0,
     "A voice's id is its file name without .onnx. A row without a voice gets the first: "
     "--model, else the first --voice."},
    {"--voices", nullptr, CLI_BATCH, CLI_PATH, "DIR", add_voices_dir,
     "load every voice in DIR and its subdirectories (repeatable)", nullptr, nullptr, 0, 0,
     nullptr},
    {"--workers", nullptr, CLI_BATCH, CLI_VALUE, "K", set_workers,
     "rows spoken at once; 0 for one per core, fewer when there are fewer rows", workers_default,
     "a whole number", 0, CLI_WORKERS_MAX, nullptr},
    {"--threads", nullptr, CLI_BATCH, CLI_VALUE, "T", set_threads,
     "ONNX Runtime threads per model run; 0 for the cores shared among the workers",
     threads_default, "a whole number", 0, KELVOMAR_INTRA_OP_THREADS_MAX,
     "The run says what it picked: batch: K workers x T threads."},
    {"--format", nullptr, CLI_BATCH, CLI_VALUE, "NAME", set_format,
     "the format of rows that name none: wav, pcm, flac, opus or mp3", "wav", nullptr, 0, 0,
     nullptr},
    {"--dry-run", nullptr, CLI_BATCH, CLI_FLAG, nullptr, set_dry_run,
     "check every row and say what a run would speak, and speak nothing", nullptr, nullptr, 0, 0,
     nullptr},
    {"--fail-fast", nullptr, CLI_BATCH, CLI_FLAG, nullptr, set_fail_fast,
     "stop at the first row that fails (the rows being spoken end first)", nullptr, nullptr, 0, 0,
     "Without it a failed row is recorded with its error and the run goes on."},
};

// Counted here because the header declares the array without a length, so sizeof works only where
// the rows are. New rows are counted by themselves. The extern declaration in the header gives
// both constants external linkage, which a const at namespace level would not have otherwise.
const int CLI_OPTION_COUNT = static_cast<int>(sizeof CLI_OPTIONS / sizeof CLI_OPTIONS[0]);
