// JSON output of the command-line host: strings quoted and escaped.
#pragma once

#include <string>

// value as a JSON string literal, quotes included. Bytes below 0x20, '"' and
// '\\' are escaped; other bytes (UTF-8) pass as they are.
std::string json_string(const std::string& value);
