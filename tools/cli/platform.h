// What kelvomar-tts needs from the operating system, behind a few functions:
// platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The directory of the running executable (argv0's as a last resort), or ".".
std::string cli_executable_dir(const char* argv0);

bool cli_dir_exists(const std::string& path);

// The names in directory dir (not "." or ".."), in no particular order.
// False when it cannot be read.
bool cli_list_dir(const std::string& dir, std::vector<std::string>* names);

bool cli_stream_is_terminal(FILE* stream);

// Standard output in binary mode, so no byte of audio is translated.
void cli_set_stdout_binary();

// Whether path is the file standard output writes to (--output /dev/stdout,
// or the same file both ways), where a path line would follow the samples.
bool cli_is_standard_output(const std::string& path);

// A new empty file of our own in the system's temporary directory; empty
// when none can be made.
std::string cli_make_temp_file();

// Reads what has arrived on stream, up to size bytes, waiting only until
// something has (a pipe's first line must not wait for a full buffer).
// Bytes read, 0 at the end, -1 on an error (errno; EINTR for a signal).
long cli_read_available(FILE* stream, void* buffer, size_t size);

// Sends SIGINT and SIGTERM to handler; a wait in a read or in the service's
// loop returns at once when one comes (no restart).
void cli_on_stop_signals(void (*handler)(int));

// Whether standard error is the systemd journal's stream (JOURNAL_STREAM
// names it), which stamps each line with its own time.
bool cli_stderr_is_journal();

// The time now as a log line's stamp, in UTC: "2026-12-19T01:23:20.123Z".
std::string cli_time_stamp();

// A hang-up (SIGHUP, what a reload of a system service sends) leaves the
// process running; nothing on Windows, which has none.
void cli_ignore_hangup();
