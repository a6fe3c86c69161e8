// Number conversions in the "C" locale: the host may have set LC_NUMERIC to a
// locale with a decimal comma, and espeak-ng changes LC_CTYPE, which decides
// what the conversions skip as leading white space.
#pragma once

// strtof, without an end pointer.
float c_locale_strtof(const char* s);

// strtoll and strtoul, without an end pointer.
long long c_locale_strtoll(const char* s, int base);
unsigned long c_locale_strtoul(const char* s, int base);
