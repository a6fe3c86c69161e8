// The text a <say-as> element's content becomes, so that espeak-ng says it
// as asked: letters, digits, numbers, ordinals, dates and telephone numbers.
#pragma once

#include <string>

// The text espeak-ng should read for content interpreted as interpret_as
// ("characters", "spell-out", "digits", "cardinal", "ordinal", "date",
// "telephone") in the language ("en_US", "de", ...; English without a table),
// with format for dates ("mdy", "dmy", "ymd", "ym", "my", "md", "dm", "y";
// empty: year first when it has four digits, else the language's order).
// False for an interpretation we do not know, which is then read as it
// stands.
bool say_as_text(const std::string& content, const std::string& interpret_as,
                 const std::string& format, const char* language, std::string* out);
