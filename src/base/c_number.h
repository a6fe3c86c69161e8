// Numbers read and written in the "C" locale's rules, whatever the host (or
// espeak-ng) set LC_NUMERIC or LC_CTYPE to: a decimal point is always '.',
// and leading white space is always " \t\n\v\f\r".
#pragma once

#include <cstdint>

// A number read from text: its value, where the reading stopped (the start of
// the text when no number came, the value then 0), and whether the value was
// beyond the type's range, as strto* report it with ERANGE.
template <typename T>
struct CNumber {
    T value;
    const char* end;
    bool out_of_range;
};

// strtod: white space, a sign, then a decimal or "0x" hexadecimal number,
// "inf", "infinity" or "nan". Overflow gives an infinity, underflow a
// subnormal value or 0; both count as out of range.
CNumber<double> c_number_read_double(const char* text);

// strtof, as c_number_read_double for float.
CNumber<float> c_number_read_float(const char* text);

// strtoll in base 10 or 16 (an optional "0x" before hex digits): saturated to
// the int64 range.
CNumber<int64_t> c_number_read_int64(const char* text, int base);

// strtoul in base 10 or 16: a '-' negates modulo 2^64, as strtoul does.
CNumber<uint64_t> c_number_read_uint64(const char* text, int base);

// atoi, clamped to the int range instead of undefined beyond it.
int c_number_atoi(const char* text);

// value as "%.*f" formats it; "" when it does not fit.
struct CFixed {
    char text[64];  // the largest float with 3 decimals takes 43 characters
};
CFixed c_number_fixed(double value, int precision);
