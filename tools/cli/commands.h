// The commands of kelvomar-tts, each in a file of its own. Each takes the
// arguments after its name and returns the process's exit status.
#pragma once

#include <string>

int cli_run_speak(int argc, char** argv, const std::string& exe_dir);
int cli_run_info(int argc, char** argv, const std::string& exe_dir);
int cli_run_serve(int argc, char** argv, const std::string& exe_dir);
int cli_run_voices(int argc, char** argv, const std::string& exe_dir);
int cli_run_batch(int argc, char** argv, const std::string& exe_dir);
int cli_run_phonemes(int argc, char** argv, const std::string& exe_dir);
