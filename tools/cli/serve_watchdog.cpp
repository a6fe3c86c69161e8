// The watchdog's pings: a thread looks at the service's loop four times a
// timeout and pings whenever it went round since the last look. The loop
// goes round at least once a second, idle or not, so a stuck one (or a
// stopped process) lets the timeout pass, and the manager restarts it.
#include "tools/cli/serve_watchdog.h"

#include <chrono>

#include "tools/cli/service_notify.h"

namespace {

void ping_while_it_turns(CliWatchdog* w, const kelvomar_server* server, long long usec) {
    const std::chrono::microseconds look(usec / 4 > 0 ? usec / 4 : 1);
    unsigned long seen = kelvomar_server_turns(server);
    std::unique_lock<std::mutex> held(w->lock);
    while (!w->woken.wait_for(held, look, [w] { return w->done; })) {
        const unsigned long now = kelvomar_server_turns(server);
        if (now != seen) cli_notify("WATCHDOG=1");
        seen = now;
    }
}

}  // namespace

void cli_watchdog_start(CliWatchdog* w, const kelvomar_server* server) {
    const long long usec = cli_notify_watchdog_usec();
    if (usec <= 0) return;
    w->done = false;
    w->thread = std::thread(ping_while_it_turns, w, server, usec);
}

void cli_watchdog_stop(CliWatchdog* w) {
    if (!w->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> held(w->lock);
        w->done = true;
    }
    w->woken.notify_one();
    w->thread.join();
}
