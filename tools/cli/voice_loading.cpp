// Where the voice and espeak-ng's data are, and loading the voice.
#include "tools/cli/voice_loading.h"

#include <cstdio>

#include "tools/cli/exit_status.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/platform.h"
#include "tools/cli/voice_files.h"

namespace {

std::string default_espeak_data(const std::string& exe_dir) {
#if defined(_WIN32)
    return exe_dir + "\\espeak-ng-data";
#else
    (void)exe_dir;
    return KELVOMAR_CLI_ESPEAK_DEFAULT;
#endif
}

}  // namespace

std::string cli_espeak_path(const CliOptions& o, const std::string& exe_dir) {
    // A directory the user named is returned without a check here; only the built-in default is
    // tested for existence, and a missing one becomes the empty string, which cli_load_voice turns
    // into a null pointer.
    if (o.espeak_given) return o.espeak_data;
    const std::string espeak = default_espeak_data(exe_dir);
    return cli_dir_exists(espeak) ? espeak : std::string();
}

void cli_report_failure(const std::string& what, int status) {
    cli_log_tool(KELVOMAR_LOG_ERROR, what + ": " + kelvomar_status_message(status) + " (status " +
                                         std::to_string(status) + ")");
}

int cli_load_voice(const std::string& model, const std::string& config, const CliOptions& o,
                   const std::string& exe_dir, kelvomar_voice** out) {
    // Kept in a local because params holds only a pointer into it: the string has to live until
    // kelvomar_voice_load returns. The same goes for config, which the caller owns.
    const std::string espeak = cli_espeak_path(o, exe_dir);
    kelvomar_voice_params params;
    // The defaults must come first, as this call would otherwise overwrite the fields set below.
    kelvomar_voice_params_default(&params);
    params.config_path = config.empty() ? nullptr : config.c_str();
    params.espeak_data_path = espeak.empty() ? nullptr : espeak.c_str();
    params.intra_op_threads = o.threads;
    return kelvomar_voice_load(model.c_str(), &params, out);
}

std::string cli_default_model(const CliOptions& o, const std::string& exe_dir) {
    // A named model is not checked for existence; a wrong path shows up as a failed load.
    if (!o.model.empty()) return o.model;
    std::string looked;
    const std::string model = cli_find_demo_voice(exe_dir, &looked);
    if (model.empty())
        std::fprintf(stderr,
                     "kelvomar-tts: the demo voice is not installed (looked for %s); "
                     "name a voice with --model PATH\n",
                     looked.c_str());
    return model;
}

int CliVoice::load(const CliOptions& o, const std::string& exe_dir) {
    model = cli_default_model(o, exe_dir);
    // cli_default_model has already printed why there is no model, so nothing is added here.
    if (model.empty()) return CLI_EXIT_FAILED;
    // The handle goes straight into the member that the destructor frees. Call load once per
    // object: a second call would replace the handle without releasing the first.
    const int status = cli_load_voice(model, o.config, o, exe_dir, &voice);
    if (status != KELVOMAR_OK) {
        cli_report_failure("cannot load the voice " + model, status);
        return CLI_EXIT_FAILED;
    }
    return 0;
}
