// The text speak reads: the arguments, a file, or standard input line by
// line, so that each line is spoken as soon as it has arrived.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "tools/cli/options.h"
#include "tools/cli/text_decoder.h"

// A file is read, and a line of standard input held, up to this many bytes,
// so that an endless one (yes | tr -d '\n' | kelvomar-tts speak) cannot grow
// without bound; the rest is not spoken. This is a book or more.
constexpr size_t CLI_TEXT_LIMIT = 16u << 20;

struct TextInput {
    FILE* in = nullptr;  // null for the arguments' text
    bool own = false;    // in was opened here
    bool by_line = false;
    std::string name;  // "standard input" or the file's path, for messages
    TextDecoder decoder;
    std::string pending;  // decoded, not yet handed out
    bool ended = false;
    std::string arguments;  // the arguments' text, handed out once
    TextInput() = default;
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;
    ~TextInput() {
        if (own) std::fclose(in);
    }
};

// Opens the text the options name. 0, or an exit status after a message.
int text_input_open(TextInput* input, const CliOptions& options);

// The next text to speak into *text: the whole text of the arguments or a
// file, else the next line of standard input as soon as its end has come.
// Returns 1 with a text, 0 at the end, or -(exit status) after a message.
// *interrupted is polled while waiting: true ends the reading.
int text_input_next(TextInput* input, std::string* text, const volatile bool* interrupted);

// Whether s holds nothing but white space.
bool cli_is_blank(const std::string& s);
