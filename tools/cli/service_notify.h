// Tells the service manager that started this process how the service is
// doing: ready, reloading, stopping, a status line, the watchdog's pings.
// systemd's datagram protocol to $NOTIFY_SOCKET (service_notify_posix.cpp);
// nothing when no manager asked for it, and nothing on Windows.
#pragma once

// Reads what the manager put in the environment (NOTIFY_SOCKET,
// WATCHDOG_USEC, WATCHDOG_PID) and removes it, so that no child takes it for
// its own. Call once, before any other thread starts. False when no manager
// listens.
bool cli_notify_open();

// Sends one message of "NAME=value" lines, such as "READY=1\nSTATUS=...".
// Safe in a signal handler: no allocation, errno kept.
void cli_notify(const char* message);

// The watchdog's timeout in microseconds when the manager runs one for this
// very process (WATCHDOG_PID unset or ours); 0 when it does not.
long long cli_notify_watchdog_usec();
