// Writing JSON for the service's answers: strings quoted and escaped so that
// any byte a peer or a file name brings stays inside its string, and object
// members appended in order.
#pragma once

#include <string>

// Appends text as a JSON string, quotes included: '"', '\\' and the bytes
// below 0x20 escaped; every other byte as it is.
void json_append_string(std::string& out, const char* text);

// Appends the member "name": value to the object being written in out, with
// the ',' before it unless it is the first (out ends in '{'). The string
// member is null for a null value; the raw one appends value as it is (a
// number, or an array or object already written).
void json_member_string(std::string& out, const char* name, const char* value);
void json_member_raw(std::string& out, const char* name, const std::string& value);
