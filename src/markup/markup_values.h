// The values of markup attributes as numbers: prosody rate and volume as
// factors, break times and strengths as seconds.
#pragma once

#include <string>

// A <prosody rate>: "x-slow" .. "x-fast", "default", a percentage of the
// normal rate ("150%"), a relative change ("+20%", "-10%") or a factor
// ("1.5"). False for anything else.
bool markup_rate(const std::string& value, float* factor);

// A <prosody volume>: "silent", "x-soft" .. "x-loud", "default", decibels
// ("+6dB", "-3dB"), a percentage ("50%", "+10%") or a number on the scale of
// 0 to 100 where 100 is the normal volume. False for anything else.
bool markup_volume(const std::string& value, float* factor);

// A <break time>: "500ms", "2s", "1.5s" (a bare number is milliseconds).
bool markup_break_time(const std::string& value, double* seconds);

// A <break strength>: "none" .. "x-strong".
bool markup_break_strength(const std::string& value, double* seconds);
