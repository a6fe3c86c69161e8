// Where the voice and espeak-ng's data are, and loading the voice.
#include "tools/cli/voice_loading.h"

#include <cstdio>

#include "tools/cli/exit_status.h"
#include "tools/cli/platform.h"

// The installed data directory relative to the installed executable's.
#ifndef KELVOMAR_BIN_TO_DATA
#define KELVOMAR_BIN_TO_DATA "../share"
#endif

namespace {

bool file_readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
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
    return KELVOMAR_CLI_ESPEAK_DEFAULT;
#endif
}

// The voice the options name, or the demo voice. Empty after a message.
std::string model_path(const CliOptions& o, const std::string& exe_dir) {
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

}  // namespace

std::string cli_espeak_path(const CliOptions& o, const std::string& exe_dir) {
    if (o.espeak_given) return o.espeak_data;
    const std::string espeak = default_espeak_data(exe_dir);
    return cli_dir_exists(espeak) ? espeak : std::string();
}

void cli_report_failure(const std::string& what, int status) {
    std::fprintf(stderr, "kelvomar-tts: %s: %s (status %d)\n", what.c_str(),
                 kelvomar_status_message(status), status);
}

int CliVoice::load(const CliOptions& o, const std::string& exe_dir) {
    model = model_path(o, exe_dir);
    if (model.empty()) return CLI_EXIT_FAILED;
    const std::string espeak = cli_espeak_path(o, exe_dir);
    kelvomar_voice_params params;
    kelvomar_voice_params_default(&params);
    params.config_path = o.config.empty() ? nullptr : o.config.c_str();
    params.espeak_data_path = espeak.empty() ? nullptr : espeak.c_str();
    params.intra_op_threads = o.threads;
    const int status = kelvomar_voice_load(model.c_str(), &params, &voice);
    if (status != KELVOMAR_OK) {
        cli_report_failure("cannot load the voice " + model, status);
        return CLI_EXIT_FAILED;
    }
    return 0;
}
