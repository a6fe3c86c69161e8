// Where the library's diagnostic lines go: to standard error up to the level
// the user chose (--log-level, --quiet), and around speak's progress line.
#pragma once

#include <string>

#include "kelvomar.h"

struct CliLog {
    int max_level = KELVOMAR_LOG_INFO;
    bool progress = false;        // "sentence i of n" on standard error
    bool progress_shown = false;  // a progress line is on the terminal, unfinished
    bool timestamps = false;      // each line starts with its time
};

// Ends an unfinished progress line, so the next line starts on its own.
void cli_log_end_progress(CliLog* log);

// Shows sentence index (from 0) of count on the progress line.
void cli_log_progress(CliLog* log, int index, int count, bool last);

// Sends the library's lines through log when it filters them. log must
// outlive every later library call (the service's threads log too).
void cli_log_install(CliLog* log);

// For a command without a progress line: the library's lines up to level,
// through a filter that lives as long as the process, each after its time
// when timestamps is set.
void cli_log_level(int level, bool timestamps = false);

// One line of the tool's own ("kelvomar-tts: " + text) at level, said as the
// library's are under cli_log_level: left out beyond its level, after the
// time when the lines carry one.
void cli_log_tool(int level, const std::string& text);
