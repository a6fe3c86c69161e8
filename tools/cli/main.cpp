// kelvomar-tts: the command-line host of the library. It speaks through the
// public headers alone, as any other host would.
//
//   kelvomar-tts speak [options] [TEXT...]   speak TEXT (or standard input) into a WAV file
//   kelvomar-tts info [options] [VOICE]      print a voice's facts as JSON
//   kelvomar-tts serve [options]             run the HTTP service
//   kelvomar-tts voices [options] [DIR]      list the voices of a directory
//   kelvomar-tts batch [options] MANIFEST    speak every row of a manifest into files
//   kelvomar-tts phonemes [options] VOICE TEXT  print the IPA and model IDs of TEXT
//
// Exit status: 0 when the work was done, 1 when the library reported a
// failure, 2 for a usage error (tools/cli/exit_status.h).
#include <cstdio>
#include <string>

#include "kelvomar.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/usage.h"

int main(int argc, char** argv) {
    const std::string exe_dir = cli_executable_dir(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) {
        cli_print_main_usage(stderr);
        return CLI_EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command == "speak") return cli_run_speak(argc - 2, argv + 2, exe_dir);
    if (command == "info") return cli_run_info(argc - 2, argv + 2, exe_dir);
    if (command == "serve") return cli_run_serve(argc - 2, argv + 2, exe_dir);
    if (command == "voices") return cli_run_voices(argc - 2, argv + 2, exe_dir);
    if (command == "batch") return cli_run_batch(argc - 2, argv + 2, exe_dir);
    if (command == "phonemes") return cli_run_phonemes(argc - 2, argv + 2, exe_dir);
    if (command == "-h" || command == "--help" || command == "help") {
        cli_print_main_usage(stdout);
        return CLI_EXIT_OK;
    }
    if (command == "--version") {
        std::printf("kelvomar-tts %s\n", kelvomar_version());
        return CLI_EXIT_OK;
    }
    if (command[0] == '-') return cli_usage_error(0, "unknown option '" + command + "'");
    return cli_usage_error(0, "unknown command '" + command + "'");
}
