// The native encoder (kelvomar_encoder_*, declared in kelvomar.h): samples in,
// a format's bytes out to a callback or into a file that appears only whole.
#pragma once

#include "kelvomar.h"

// kelvomar_encoder_open_file for a file written on a network peer's behalf:
// the path is confined as atomic_file_begin_confined confines it (inside the
// working directory, through no link, a regular file or nothing there).
int encoder_open_file_confined(int format, int sample_rate, const char* path,
                               kelvomar_encoder** out);
