// The help texts of kelvomar-tts and its manual page's options, both made
// from the option table.
#pragma once

#include <cstdio>
#include <string>

#include "tools/cli/options.h"

// An option's default as the help, the manual page and the service's
// configuration file say it: "output.wav", "5002", "900000: 15 minutes"; ""
// when there is nothing to say.
std::string cli_option_default(const CliOption& option);

// The overview of the commands (kelvomar-tts --help).
void cli_print_main_usage(FILE* out);

// A command's help: what it does, then its options from the table.
void cli_print_command_usage(FILE* out, unsigned command);

// The manual page's OPTIONS section in roff, one entry an option.
std::string cli_manual_options();

// A command's start: parses its arguments into *options and answers --help.
// Returns -1 when the command goes on, else the exit status to end with.
int cli_command_start(unsigned command, int argc, char** argv, CliOptions* options);
