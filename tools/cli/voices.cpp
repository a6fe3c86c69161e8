// kelvomar-tts voices: the voices of a directory, each loaded as serve
// --voices would load it, as a table or as JSON.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/json.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_files.h"
#include "tools/cli/voice_set.h"

namespace {

// The directory of voices/demo/demo.onnx: where an install keeps its voices.
// Empty after a message when the demo voice is not there.
std::string default_voices_dir(const std::string& exe_dir) {
    std::string looked;
    std::string path = cli_find_demo_voice(exe_dir, &looked);
    // Strips the file name, then the demo directory: "/opt/voices/demo/demo.onnx" becomes
    // "/opt/voices/demo", then "/opt/voices". Both kinds of slash count, and a path that runs out
    // of them ends up empty and takes the message below.
    for (int up = 0; up < 2 && !path.empty(); ++up) {
        const size_t slash = path.find_last_of("/\\");
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    if (path.empty())
        std::fprintf(stderr,
                     "kelvomar-tts: the installed voices are not there (looked for the demo "
                     "voice at %s); name a directory: kelvomar-tts voices DIR\n",
                     looked.c_str());
    return path;
}

// "3: 0 ann, 2 bo" (the named ones), or "1".
std::string speakers_text(const kelvomar_voice* v) {
    const int count = kelvomar_voice_speaker_count(v);
    std::string named;
    for (int i = 0; i < count; ++i) {
        const char* name = kelvomar_voice_speaker_name(v, i);
        if (name) named += (named.empty() ? "" : ", ") + std::to_string(i) + " " + name;
    }
    return std::to_string(count) + (named.empty() ? "" : ": " + named);
}

// Works in two passes, since a column's width is known only after every row has been seen. The
// header is an ordinary row, so an empty set still prints the headings.
std::string table(const CliVoiceSet& set) {
    std::vector<std::vector<std::string>> rows = {{"ID", "LANGUAGE", "ESPEAK", "RATE", "SPEAKERS"}};
    for (const kelvomar_voice* v : set.voices)
        rows.push_back({kelvomar_voice_id(v), kelvomar_voice_language(v),
                        kelvomar_voice_espeak_voice(v),
                        std::to_string(kelvomar_voice_sample_rate(v)), speakers_text(v)});
    // Sized from the header: every row must have as many cells as it, or the loop below would
    // index past the end of width.
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the column's width plus two blanks: with "demo" as the longest id, "ID" gets
            // 4 - 2 + 2 = 4 spaces and "demo" gets 2. The last column is left unpadded, so lines
            // carry no trailing blanks.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

// The members the service's voice list gives, and the model's path.
std::string json_list(const CliVoiceSet& set) {
    std::string out = "{\"voices\": [";
    for (size_t i = 0; i < set.voices.size(); ++i) {
        const kelvomar_voice* v = set.voices[i];
        if (i > 0) out += ", ";
        out += "{\"id\": " + json_string(kelvomar_voice_id(v));
        // models runs parallel to voices, so one index serves both; add_voice appends to the two
        // together.
        out += ", \"model\": " + json_string(set.models[i]);
        out += ", \"language\": " + json_string(kelvomar_voice_language(v));
        out += ", \"espeak_voice\": " + json_string(kelvomar_voice_espeak_voice(v));
        out += ", \"sample_rate\": " + std::to_string(kelvomar_voice_sample_rate(v));
        out += ", \"speakers\": [";
        for (int s = 0; s < kelvomar_voice_speaker_count(v); ++s) {
            // A speaker without a name stays in the list with a null name, whereas the table
            // leaves it out and shows it only in the count.
            const char* name = kelvomar_voice_speaker_name(v, s);
            out += std::string(s > 0 ? ", " : "") + "{\"id\": " + std::to_string(s) +
                   ", \"name\": " + (name ? json_string(name) : "null") + "}";
        }
        out += "]}";
    }
    return out + "]}\n";
}

}  // namespace

int cli_run_voices(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_VOICES, argc, argv, &o);
    // Zero also ends the command here, as after --help; only a negative value means go on.
    if (start >= 0) return start;
    // Set before the loading, which is where the messages about skipped voices are logged.
    cli_log_level(o.log_level);
    const std::string dir = o.text_given ? o.text : default_voices_dir(exe_dir);
    if (dir.empty()) return CLI_EXIT_FAILED;
    if (!cli_dir_exists(dir)) return cli_usage_error(CLI_VOICES, "no such directory '" + dir + "'");
    // Marking the source as a directory makes add_voice skip a voice that fails to load, or whose
    // id is taken, instead of failing the command. A non-empty source list also keeps
    // cli_load_voice_set from falling back to the demo voice.
    o.voice_sources.push_back(CliVoiceSource{dir, true});
    CliVoiceSet set;
    if (cli_load_voice_set(o, exe_dir, &set) != 0) return CLI_EXIT_FAILED;
    // Both builders read strings through the voice handles, so the text has to be made while set
    // is alive; its destructor frees them.
    const std::string text = o.json ? json_list(set) : table(set);
    std::fputs(text.c_str(), stdout);
    // Output may sit in the buffer until now, so a write error such as a full disk can first show
    // here and must change the exit status.
    if (std::fflush(stdout) != 0) return CLI_EXIT_FAILED;
    // Listed, but not everything there can be served.
    return set.skipped > 0 ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
