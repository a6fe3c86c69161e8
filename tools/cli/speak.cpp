// kelvomar-tts speak: a text into a WAV file, or raw samples to standard
// output as each sentence is made.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "audio/wav_writer.h"
#include "kelvomar.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/speak_log.h"
#include "tools/cli/text_input.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"

namespace {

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
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = static_cast<uint16_t>(samples[done + i]);
            block[2 * i] = static_cast<unsigned char>(v & 0xFFu);
            block[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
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
    speak_log_progress(sink->log, chunk->sentence_index, chunk->sentence_count,
                       chunk->is_last != 0);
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

// Copies the file at path to standard output as it is. False on any failure.
bool copy_to_stdout(const std::string& path) {
    cli_set_stdout_binary();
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

}  // namespace

int cli_run_speak(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_SPEAK, argc, argv, &o);
    if (start >= 0) return start;
    // Samples on a terminal are noise, and can leave it in a strange state.
    if (o.output_raw && cli_stream_is_terminal(stdout))
        return cli_usage_error(CLI_SPEAK,
                               "--output-raw writes binary samples: send standard output to a "
                               "pipe or a file");
    const int read = cli_read_text(&o);
    if (read != 0) return read;
    if (cli_is_blank(o.text)) return cli_usage_error(CLI_SPEAK, "no text given");

    SpeakLog log;
    log.progress = !o.quiet && cli_stream_is_terminal(stderr);
    if (o.quiet || log.progress)
        log.max_level = o.quiet ? KELVOMAR_LOG_ERROR : KELVOMAR_LOG_WARNING;
    speak_log_install(&log);
    CliVoice voice;
    if (voice.load(o, exe_dir) != 0) return CLI_EXIT_FAILED;
    if (!o.speaker_name.empty()) o.synth.speaker_name = o.speaker_name.c_str();

    SpeakSink sink;
    sink.log = &log;
    sink.raw = o.output_raw;
    if (sink.raw) {
        cli_set_stdout_binary();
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
    const std::string path = to_stdout ? cli_make_temp_file() : o.output;
    if (!sink.raw) {
        if (path.empty()) {
            std::fprintf(stderr, "kelvomar-tts: cannot create a temporary file\n");
            return CLI_EXIT_FAILED;
        }
        // Before the synthesis, so an output that cannot be written costs none.
        if (wav_stream_begin(&sink.wav, path.c_str(), kelvomar_voice_sample_rate(voice.voice)) !=
            0) {
            if (to_stdout) std::remove(path.c_str());
            cli_report_failure("cannot write " + o.output, KELVOMAR_ERR_FILE);
            return CLI_EXIT_FAILED;
        }
    }
    const int status =
        kelvomar_synthesize_stream(voice.voice, o.text.c_str(), &o.synth, speak_chunk, &sink);
    speak_log_end_progress(&log);
    if (sink.split > 0 && !o.quiet && !sink.reader_gone)
        std::fprintf(stderr,
                     "kelvomar-tts: %d of %d sentences split to fit the model, at clause or "
                     "word boundaries\n",
                     sink.split, sink.sentences);
    if (sink.raw) {
        if (sink.reader_gone) return CLI_EXIT_READER_GONE;
        if (sink.write_failed) {
            std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
            return CLI_EXIT_FAILED;
        }
        if (status != KELVOMAR_OK) {
            cli_report_failure("synthesis failed", status);
            return CLI_EXIT_FAILED;
        }
        return CLI_EXIT_OK;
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
        cli_report_failure("synthesis failed", status);
    } else if (wav_stream_finish(&sink.wav) == 0) {
        written = KELVOMAR_OK;
    } else {
        cli_report_failure("cannot write " + o.output, KELVOMAR_ERR_FILE);
    }
    if (to_stdout) {
        const bool copied = written == KELVOMAR_OK && copy_to_stdout(path);
        std::remove(path.c_str());
        if (written == KELVOMAR_OK && !copied) {
            std::fprintf(stderr, "kelvomar-tts: cannot write standard output\n");
            return CLI_EXIT_FAILED;
        }
    }
    if (written != KELVOMAR_OK) return CLI_EXIT_FAILED;
    if (to_stdout) return CLI_EXIT_OK;
    if (!cli_is_standard_output(o.output)) std::printf("%s\n", o.output.c_str());
    return std::fflush(stdout) == 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
