// The service manager's watchdog for serve: pings while the service's loop
// goes round, and only then, so that a stuck service is restarted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kelvomar.h"

struct CliWatchdog {
    std::thread thread;
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
};

// Starts pinging for server when the manager runs a watchdog of this process
// (cli_notify_watchdog_usec); nothing otherwise.
void cli_watchdog_start(CliWatchdog* w, const kelvomar_server* server);

// Ends the pings; does nothing when none were started.
void cli_watchdog_stop(CliWatchdog* w);
