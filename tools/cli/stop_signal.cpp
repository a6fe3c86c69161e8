// The stop handler of speak and batch, and the end the signal would have had.
#include "tools/cli/stop_signal.h"

#include <csignal>

#include "tools/cli/platform.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;
volatile bool g_stopping = false;

extern "C" void cli_on_stop_signal(int sig) {
    if (g_stop_signal != 0) {  // a second one: at once
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_stop_signal = sig;
    g_stopping = true;
}

}  // namespace

void cli_stop_on_signals() {
    cli_on_stop_signals(cli_on_stop_signal);
}

const volatile bool* cli_stop_flag() {
    return &g_stopping;
}

int cli_stop_end() {
    std::signal(g_stop_signal, SIG_DFL);
    std::raise(g_stop_signal);
    return 128 + g_stop_signal;
}
