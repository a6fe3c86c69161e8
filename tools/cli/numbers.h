// Numbers as a user types them on the command line: decimal
// only, the whole argument, no white space; nothing hexadecimal, octal or
// spelled out ("inf", "nan", "0x1p1").
#pragma once

#include <cstdint>
#include <string>

// A decimal number such as 1, -0.5, .25 or 2e-3 that is finite as a double.
bool cli_parse_decimal(const std::string& text, double* out);

// A whole decimal number within [lo, hi].
bool cli_parse_whole(const std::string& text, int64_t lo, int64_t hi, int64_t* out);

// A range end as the help text shows it: "0.2", "10", "65535".
std::string cli_format_number(double value);
