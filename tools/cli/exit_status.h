// The exit statuses of kelvomar-tts, one meaning each.
#pragma once

constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_FAILED = 1;  // the library reported a failure, or I/O failed
constexpr int CLI_EXIT_USAGE = 2;   // the command line is wrong; nothing was loaded
// What a shell reports for a program ended by SIGPIPE: the reader of
// standard output went away, which is its choice and not worth a message.
constexpr int CLI_EXIT_READER_GONE = 128 + 13;
