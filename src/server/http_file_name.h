// The output-path policy of the HTTP service: which requested file names may
// be written.
#pragma once

// 1 when a requested output path may be written: a relative path that stays
// inside the working directory, names no Windows device ("NUL.wav") and ends
// in ".wav" (any case); 0 otherwise.
int http_file_name_allowed(const char* name);
