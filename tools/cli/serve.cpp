// kelvomar-tts serve: the HTTP service, until a signal or /shutdown.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "platform/net.h"
#include "server/http_server.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"

namespace {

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

// Loads the voice into the seven functions' engine too, for "/tts". Returns 0
// or CLI_EXIT_FAILED.
int load_engine_voice(const CliOptions& o, const std::string& model, const std::string& exe_dir) {
    const std::string espeak = cli_espeak_path(o, exe_dir);
    if (tts_load_model(model.c_str(), o.config.empty() ? nullptr : o.config.c_str(),
                       espeak.empty() ? nullptr : espeak.c_str()) != 0) {
        tts_cleanup();
        std::fprintf(stderr, "kelvomar-tts: cannot load the voice %s\n", model.c_str());
        return CLI_EXIT_FAILED;
    }
    return 0;
}

}  // namespace

int cli_run_serve(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_SERVE, argc, argv, &o);
    if (start >= 0) return start;
    CliVoice voice;
    if (voice.load(o, exe_dir) != 0) return CLI_EXIT_FAILED;
    const int loaded = load_engine_voice(o, voice.model, exe_dir);
    if (loaded != 0) return loaded;
    install_stop_handlers();
    std::vector<const char*> allowed;
    for (const std::string& name : o.allowed_hosts) allowed.push_back(name.c_str());
    ServerOptions options;
    net_parse_ipv4(o.host.c_str(), &options.address);
    options.port = o.port;
    options.allowed_hosts = allowed.data();
    options.allowed_host_count = static_cast<int>(allowed.size());
    options.voice = voice.voice;
    const int rc = server_run_options(options);
    tts_cleanup();
    if (rc != 0) {
        std::fprintf(stderr, "kelvomar-tts: the service could not start on port %d\n", o.port);
        return CLI_EXIT_FAILED;
    }
    return CLI_EXIT_OK;
}
