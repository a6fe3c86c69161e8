// A lexicon read from a file, and the one beside a voice's model.
#pragma once

#include <string>

#include "lexicon/lexicon.h"

// Reads the lexicon file at path. Returns 0; -1 with *error ("cannot open
// ...: why", or "PATH line N: why") and *not_found set when there is no file.
int lexicon_load(const char* path, Lexicon* out, std::string* error, bool* not_found);

// The lexicon file of a voice: its model path with ".lexicon.tsv" appended.
std::string lexicon_path_for_model(const char* model_path);
