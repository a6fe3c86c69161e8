// A manifest's rows checked against what the run has: the loaded voices and
// their speakers, the formats of this build, one output name each. Every
// problem is found before any model runs, each with its line.
#pragma once

#include <string>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/batch/manifest.h"

// One row, ready to speak.
struct BatchJob {
    const BatchRow* row = nullptr;
    kelvomar_voice* voice = nullptr;
    int speaker = -1;
    int format = KELVOMAR_FORMAT_WAV;
    std::string file;  // the output's name inside the output directory
};

// The jobs of rows, in order, with voices[0] for a row that names none and
// default_format for one without a format. Problems go to *errors as
// "LINE: why"; jobs holds only the rows without any.
void batch_check_rows(const std::vector<BatchRow>& rows, const std::vector<kelvomar_voice*>& voices,
                      int default_format, std::vector<BatchJob>* jobs,
                      std::vector<std::string>* errors);
