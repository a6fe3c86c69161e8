// One JSON object on one line, as a JSON Lines manifest holds it: a flat
// object of strings, numbers, booleans and nulls (nothing nested).
#pragma once

#include <string>
#include <vector>

enum JsonValueKind { JSON_VALUE_STRING, JSON_VALUE_NUMBER, JSON_VALUE_BOOL, JSON_VALUE_NULL };

struct JsonMember {
    std::string name;
    JsonValueKind kind = JSON_VALUE_NULL;
    std::string text;     // a string's UTF-8 bytes; a number or boolean as written
    double number = 0.0;  // a number's value; 1 or 0 for a boolean
};

// Reads line (white space around it allowed) into members, in their order.
// False with a short reason in *error ("at byte 12: ...").
bool json_read_line_object(const std::string& line, std::vector<JsonMember>* members,
                           std::string* error);
