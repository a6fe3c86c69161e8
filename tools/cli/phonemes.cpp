// kelvomar-tts phonemes: what a text becomes for a voice's model, sentence
// by sentence, for the voice's author: the IPA, the model IDs, and the
// phonemes its map lacks (which synthesis leaves out).
#include <cstdio>
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"

namespace {

// Prints a text's phonemes sentence by sentence. The command parses its options, loads the voice,
// then hands the library a callback that formats one sentence per call. This struct travels
// through the callback's user pointer: it lends the text in and carries a write failure back out.
struct Listing {
    const char* text;
    bool failed_write = false;
};

int print_sentence(const kelvomar_sentence_phonemes* s, void* user) {
    auto* listing = static_cast<Listing*>(user);
    // The offset and length index the same buffer that was passed to the library; index 0 prints
    // as "sentence 1".
    std::string out = "sentence " + std::to_string(s->sentence_index + 1) + ": " +
                      std::string(listing->text + s->text_offset, s->text_length) + "\n";
    out += "  ipa: " + std::string(s->ipa) + "\n";
    out += "  ids:";
    for (size_t i = 0; i < s->id_count; ++i) out += " " + std::to_string(s->ids[i]);
    out += "\n  missing: " + std::string(s->missing[0] != '\0' ? s->missing : "none") + "\n";
    if (std::fputs(out.c_str(), stdout) < 0) {
        listing->failed_write = true;
        return 1;
    }
    return 0;
}

}  // namespace

int cli_run_phonemes(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_PHONEMES, argc, argv, &o);
    // Zero or more is already an exit status; a negative value means carry on.
    if (start >= 0) return start;
    CliVoice voice;
    if (voice.load(o, exe_dir) != 0) return CLI_EXIT_FAILED;
    // Borrowed from o, which must outlive the call below.
    o.synth.lexicon_path = o.lexicon.empty() ? nullptr : o.lexicon.c_str();
    Listing listing{o.text.c_str()};
    const int status =
        kelvomar_phonemize(voice.voice, o.text.c_str(), &o.synth, print_sentence, &listing);
    // Tested before status, so a callback stopped by a failed write isn't reported as a
    // phonemizing failure. The flush brings out errors still held in stdio's buffer.
    if (listing.failed_write || std::fflush(stdout) != 0) return CLI_EXIT_FAILED;
    if (status != KELVOMAR_OK) {
        cli_report_failure("cannot phonemize the text", status);
        return CLI_EXIT_FAILED;
    }
    return CLI_EXIT_OK;
}
