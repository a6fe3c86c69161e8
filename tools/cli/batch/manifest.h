// A batch manifest: the rows to speak, read from JSON Lines (one object a
// line) or from a table with a header line (id|text, as speech corpora lay
// them out; the delimiter is the header's: '|', tab or ',').
#pragma once

#include <string>
#include <vector>

struct BatchRow {
    int line = 0;      // in the manifest, from 1
    std::string id;    // the line number when the row names none
    std::string text;  // plain text, or markup when ssml
    bool ssml = false;
    std::string voice;    // a voice id; empty: the first voice
    std::string speaker;  // a name or a number; empty: the voice's default
    bool speaker_is_number = false;
    double rate = 1.0;
    std::string format;  // a format name; empty: the command's
};

// Reads every row of the file at path. Problems are added to *errors as
// "LINE: why", so that all of them can be reported at once; false when the
// file itself cannot be read (*errors says why).
bool batch_read_manifest(const std::string& path, std::vector<BatchRow>* rows,
                         std::vector<std::string>* errors);
