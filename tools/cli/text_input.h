// The text speak reads from standard input or -f FILE.
#pragma once

#include <cstddef>
#include <string>

#include "tools/cli/options.h"

// Standard input and -f FILE are read up to this many bytes, so that an
// endless stream (yes hello | kelvomar-tts speak) cannot grow without bound.
// The native interface speaks a text of any length; this is a book or more.
constexpr size_t CLI_TEXT_LIMIT = 16u << 20;

// Reads the text the options name from standard input or a file into
// options->text; nothing for text given as arguments. 0, or an exit status
// after a message.
int cli_read_text(CliOptions* options);

// Whether s holds nothing but white space.
bool cli_is_blank(const std::string& s);
