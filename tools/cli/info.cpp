// kelvomar-tts info: a voice's facts, and the audio formats this build of the
// library writes, as one JSON object.
#include <cstdio>

#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/json.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/options.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"

// Loads the voice that the options or the argument name, asks the library for its facts, and
// builds the whole JSON object in one string before anything is printed. A voice that fails to
// load therefore leaves standard output empty. The log level is set before loading, so it applies
// to the lines the loading writes.
int cli_run_info(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_INFO, argc, argv, &o);
    // A negative start means go on; 0 or more is already the exit status, so 0 ends the command
    // too.
    if (start >= 0) return start;
    cli_log_level(o.log_level);
    CliVoice voice;
    if (voice.load(o, exe_dir) != 0) return CLI_EXIT_FAILED;
    const kelvomar_voice* v = voice.voice;
    std::string json = "{\"model\": " + json_string(voice.model);
    json += ", \"sample_rate\": " + std::to_string(kelvomar_voice_sample_rate(v));
    const int speakers = kelvomar_voice_speaker_count(v);
    json += ", \"speaker_count\": " + std::to_string(speakers);
    json += ", \"speaker_names\": [";
    for (int i = 0; i < speakers; ++i) {
        const char* name = kelvomar_voice_speaker_name(v, i);
        if (i > 0) json += ", ";
        // A speaker without a name becomes a bare null, which keeps each name at its speaker's
        // number in the array.
        json += name ? json_string(name) : "null";
    }
    json += "], \"espeak_voice\": " + json_string(kelvomar_voice_espeak_voice(v));
    json += ", \"language\": " + json_string(kelvomar_voice_language(v));
    json += ", \"formats\": [";
    bool first = true;
    for (int f = KELVOMAR_FORMAT_WAV; f <= KELVOMAR_FORMAT_MP3; ++f) {
        // The first format may be skipped here, so the comma depends on a flag and not on f.
        if (!kelvomar_format_available(f)) continue;
        json += (first ? "" : ", ") + json_string(kelvomar_format_name(f));
        first = false;
    }
    json += "]}\n";
    std::fputs(json.c_str(), stdout);
    // Output is buffered, so a failed write may only show at the flush.
    return std::fflush(stdout) == 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
