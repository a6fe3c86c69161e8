// kelvomar-tts speak: a text into an audio file, or to standard output as
// each sentence is made.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/speak_output.h"
#include "tools/cli/speak_timings.h"
#include "tools/cli/stop_signal.h"
#include "tools/cli/text_input.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"

namespace {

// On a stop signal the synthesis stops at its next chunk and the output is
// given up, so that no file of ours is left behind; then the process ends as
// the signal would end it.
void install_stop_handlers() {
    cli_stop_on_signals();
#if !defined(_WIN32)
    // A reader that goes away (a player stopped, head) ends the work quietly
    // with the status a shell shows for SIGPIPE, and the voice is freed.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// What the chunk callback writes to, and what it met.
struct SpeakSink {
    CliLog* log = nullptr;
    SpeakOutput* out = nullptr;
    int write_status = KELVOMAR_OK;  // the first failed write
    size_t gap = 0;                  // silence owed before the next text's first chunk
    int sentences = 0;
    int split = 0;  // sentences too long for one model run, split to fit
    int last_split = -1;
    bool spoke = false;
    uint64_t written = 0;             // samples of the output so far
    uint64_t call_start = 0;          // where the current text's stream begins
    const char* text = nullptr;       // the current text
    SpeakTimings* timings = nullptr;  // null: none asked for
};

int write_silence(SpeakOutput* out, size_t count) {
    static const std::vector<int16_t> zeros(4096, 0);
    while (count > 0) {
        const size_t n = std::min(count, zeros.size());
        const int status = speak_output_write(out, zeros.data(), n);
        if (status != KELVOMAR_OK) return status;
        count -= n;
    }
    return KELVOMAR_OK;
}

extern "C" int speak_chunk(const kelvomar_chunk* chunk, void* user) {
    auto* sink = static_cast<SpeakSink*>(user);
    if (*cli_stop_flag()) return 1;
    sink->sentences += chunk->is_last ? chunk->sentence_count : 0;
    // A long sentence may come in several chunks: counted once.
    if (chunk->split_parts > 0 && chunk->sentence_index != sink->last_split) {
        sink->split++;
        sink->last_split = chunk->sentence_index;
    }
    cli_log_progress(sink->log, chunk->sentence_index, chunk->sentence_count, chunk->is_last != 0);
    int status = write_silence(sink->out, sink->gap);
    sink->written += sink->gap;
    if (chunk->stream_sample == 0) sink->call_start = sink->written;
    sink->gap = 0;
    if (sink->timings != nullptr)
        speak_timings_add(sink->timings, *chunk, sink->text, sink->call_start);
    sink->written += chunk->sample_count;
    if (status == KELVOMAR_OK)
        status = speak_output_write(sink->out, chunk->samples, chunk->sample_count);
    sink->spoke = true;
    if (status == KELVOMAR_OK) return 0;
    sink->write_status = status;
    return 1;
}

// Why the output failed, in a line of ours after the library's detail.
void report_output_failure(const SpeakOutput& out, const CliOptions& o, int status) {
    if (out.reader_gone) return;
    if (out.to_stdout)
        std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
    else if (status == KELVOMAR_ERR_ARGUMENT && out.format == KELVOMAR_FORMAT_WAV)
        std::fprintf(stderr,
                     "kelvomar-tts: the audio is longer than a WAV file holds; use --output-raw\n");
    else
        cli_report_failure("cannot write " + o.output, status);
}

// The first text worth speaking, before anything loads: input with nothing
// to speak is a usage error that costs nothing. 0, or an exit status after a
// message.
int first_text(TextInput* input, std::string* text) {
    int got;
    while ((got = text_input_next(input, text, cli_stop_flag())) == 1)
        if (!cli_is_blank(*text)) return 0;
    if (got < 0) return -got;
    return cli_usage_error(CLI_SPEAK, "no text given");
}

// Speaks text, then every later text the input gives. KELVOMAR_OK or the
// first failure's status; *input_failed when the input failed (after its
// message).
int speak_all(kelvomar_voice* voice, TextInput* input, std::string text, const CliOptions& o,
              SpeakSink* sink, bool* input_failed) {
    const size_t gap = static_cast<size_t>(o.synth.sentence_silence *
                                           static_cast<float>(kelvomar_voice_sample_rate(voice)));
    for (;;) {
        if (!cli_is_blank(text)) {
            // Texts after the first are later lines: the pause between
            // sentences comes between them too.
            sink->gap = sink->spoke ? gap : 0;
            sink->text = text.c_str();
            if (sink->timings != nullptr) speak_timings_next_text(sink->timings);
            const int status =
                o.phonemes
                    ? kelvomar_synthesize_phonemes(voice, text.c_str(), &o.synth, speak_chunk, sink)
                    : kelvomar_synthesize_stream(voice, text.c_str(), &o.synth, speak_chunk, sink);
            if (status != KELVOMAR_OK) return status;
        }
        if (*cli_stop_flag()) return KELVOMAR_ERR_CANCELLED;
        const int got = text_input_next(input, &text, cli_stop_flag());
        if (got == 0) return *cli_stop_flag() ? KELVOMAR_ERR_CANCELLED : KELVOMAR_OK;
        if (got < 0) {
            *input_failed = true;
            return KELVOMAR_ERR_FILE;
        }
    }
}

}  // namespace

int cli_run_speak(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_SPEAK, argc, argv, &o);
    if (start >= 0) return start;
    o.synth.lexicon_path = o.lexicon.empty() ? nullptr : o.lexicon.c_str();
    // Samples on a terminal are noise, and can leave it in a strange state.
    if (o.output_raw && cli_stream_is_terminal(stdout))
        return cli_usage_error(CLI_SPEAK,
                               "--output-raw writes binary samples: send standard output to a "
                               "pipe or a file");
    const int format = speak_output_format(o);
    if (format < 0) return CLI_EXIT_USAGE;
    if (!kelvomar_format_available(format)) {
        std::fprintf(stderr, "kelvomar-tts: this build of the library cannot write %s\n",
                     kelvomar_format_name(format));
        return CLI_EXIT_FAILED;
    }
    TextInput input;
    std::string text;
    int read = text_input_open(&input, o);
    if (read == 0) read = first_text(&input, &text);
    if (read != 0) return read;

    // On a terminal at the info level the progress line stands in for the
    // library's progress lines.
    CliLog log;
    log.progress = o.log_level >= KELVOMAR_LOG_INFO && cli_stream_is_terminal(stderr);
    log.max_level = log.progress ? KELVOMAR_LOG_WARNING : o.log_level;
    cli_log_install(&log);
    CliVoice voice;
    if (voice.load(o, exe_dir) != 0) return CLI_EXIT_FAILED;
    if (!o.speaker_name.empty()) o.synth.speaker_name = o.speaker_name.c_str();
    install_stop_handlers();

    // Before the synthesis, so an output that cannot be written costs none.
    SpeakOutput out;
    int status = speak_output_open(&out, o, format, kelvomar_voice_sample_rate(voice.voice));
    if (status != KELVOMAR_OK) {
        report_output_failure(out, o, status);
        return CLI_EXIT_FAILED;
    }
    SpeakSink sink;
    sink.log = &log;
    sink.out = &out;
    SpeakTimings timings;
    const bool timed = !o.timings_path.empty() || !o.subtitles_path.empty();
    if (timed) sink.timings = &timings;
    if (timed && kelvomar_voice_has_timings(voice.voice) == 0 &&
        o.log_level >= KELVOMAR_LOG_WARNING)
        std::fprintf(stderr, "kelvomar-tts: the voice gives no word timings: %s\n",
                     o.subtitles_path.empty() ? "the timings have no words" : "one cue a sentence");
    bool input_failed = false;
    status = speak_all(voice.voice, &input, text, o, &sink, &input_failed);
    cli_log_end_progress(&log);
    if (sink.split > 0 && o.log_level >= KELVOMAR_LOG_WARNING && !out.reader_gone)
        std::fprintf(stderr,
                     "kelvomar-tts: %d of %d sentences split to fit the model, at clause or "
                     "word boundaries\n",
                     sink.split, sink.sentences);
    if (*cli_stop_flag()) {
        // The output is given up (a file is not put in place), then the
        // signal ends the process as it would have.
        kelvomar_encoder_free(out.encoder);
        out.encoder = nullptr;
        return cli_stop_end();
    }
    if (input_failed) return CLI_EXIT_FAILED;  // the file is not put in place
    if (status == KELVOMAR_OK) status = speak_output_finish(&out);
    if (out.reader_gone) return CLI_EXIT_READER_GONE;
    if (sink.write_status != KELVOMAR_OK) {
        report_output_failure(out, o, sink.write_status);
        return CLI_EXIT_FAILED;
    }
    if (status != KELVOMAR_OK) {
        if (status == KELVOMAR_ERR_FILE)
            report_output_failure(out, o, status);
        else
            cli_report_failure("synthesis failed", status);
        return CLI_EXIT_FAILED;
    }
    if (!o.timings_path.empty() && speak_timings_write_json(timings, o.timings_path) != 0)
        return CLI_EXIT_FAILED;
    if (!o.subtitles_path.empty() && speak_timings_write_subtitles(timings, o.subtitles_path) != 0)
        return CLI_EXIT_FAILED;
    if (!out.to_stdout) std::printf("%s\n", o.output.c_str());
    return std::fflush(stdout) == 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
