// kelvomar-tts serve: the library's HTTP service, until a signal or
// /shutdown.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/serve_watchdog.h"
#include "tools/cli/service_notify.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_loading.h"
#include "tools/cli/voice_set.h"

namespace {

std::atomic<kelvomar_server*> g_server{nullptr};
std::atomic<int> g_stop_requests{0};

// The first signal drains the service: the answers under way finish (within
// --drain-ms), then serve exits 0. A second one ends the process at once,
// the default way, as does a signal while the voices load.
extern "C" void serve_on_signal(int sig) {
    kelvomar_server* server = g_server.load();
    if (server == nullptr || g_stop_requests.fetch_add(1) > 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    kelvomar_server_drain(server);
    cli_notify("STOPPING=1\nSTATUS=Draining: finishing the answers under way");
}

void install_stop_handlers() {
    cli_on_stop_signals(serve_on_signal);
    // The voices and options stay as they were loaded: a reload asks for
    // nothing this service can re-read, so it goes on serving.
    cli_ignore_hangup();
}

// What the manager is told once the service answers.
struct Readiness {
    std::string host;
    int voice_count = 0;
};

// Called on the service's thread once its loop is about to answer: every
// voice is loaded, it listens, and "/health" answers 200.
extern "C" void serve_on_listening(int port, void* user) {
    const Readiness& r = *static_cast<const Readiness*>(user);
    const std::string message = "READY=1\nSTATUS=Serving " + std::to_string(r.voice_count) +
                                (r.voice_count == 1 ? " voice" : " voices") + " on http://" +
                                r.host + ":" + std::to_string(port);
    cli_notify(message.c_str());
}

// The service over the loaded voices, run until it is stopped. 0 or
// CLI_EXIT_FAILED after a message.
int run_service(const CliOptions& o, kelvomar_voice* const* voices, int count) {
    std::vector<const char*> allowed;
    for (const std::string& name : o.allowed_hosts) allowed.push_back(name.c_str());
    kelvomar_server_params params = o.server;
    params.address = o.host.c_str();
    params.port = o.port;
    params.allowed_hosts = allowed.data();
    params.allowed_host_count = static_cast<int>(allowed.size());
    params.voices = voices;
    params.voice_count = count;
    params.log_texts = o.log_texts ? 1 : 0;
    Readiness readiness{o.host, count};
    params.on_listening = serve_on_listening;
    params.user = &readiness;
    kelvomar_server* server = nullptr;
    if (kelvomar_server_start(&params, &server) != KELVOMAR_OK) {
        const std::string message = "the service could not start on port " + std::to_string(o.port);
        cli_log_tool(KELVOMAR_LOG_ERROR, message);
        cli_notify(("STATUS=Failed: " + message).c_str());
        return CLI_EXIT_FAILED;
    }
    g_server.store(server);
    CliWatchdog watchdog;
    cli_watchdog_start(&watchdog, server);
    const int status = kelvomar_server_run(server);
    cli_watchdog_stop(&watchdog);
    // Also after a "/shutdown", which no signal announced.
    cli_notify("STOPPING=1\nSTATUS=Stopped");
    g_server.store(nullptr);
    kelvomar_server_free(server);
    return status == KELVOMAR_OK ? 0 : CLI_EXIT_FAILED;
}

}  // namespace

int cli_run_serve(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_SERVE, argc, argv, &o);
    if (start >= 0) return start;
    // A service's log is read later: its lines carry their time, except in
    // the journal, which stamps them itself.
    cli_log_level(o.log_level, !cli_stderr_is_journal());
    // Before the voices load: the idle service then comes back to about them
    // after a burst of requests (docs/limits.md).
    (void)kelvomar_heap_map_large_blocks();
    // Before the voices load: their runtime may start threads of its own.
    cli_notify_open();
    cli_notify("STATUS=Loading voices");
    CliVoiceSet set;
    if (cli_load_voice_set(o, exe_dir, &set) != 0) return CLI_EXIT_FAILED;
    if (set.voices.empty()) {
        cli_log_tool(KELVOMAR_LOG_ERROR, "no voice to serve: the directories named hold none");
        return CLI_EXIT_FAILED;
    }
    install_stop_handlers();
    const int served = run_service(o, set.voices.data(), static_cast<int>(set.voices.size()));
    return served == 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
