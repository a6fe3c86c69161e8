// Decimal numbers of the command line.
#include "tools/cli/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a run of digits at text[i].
size_t digits_at(const std::string& text, size_t i) {
    size_t n = 0;
    while (i + n < text.size() && is_digit(text[i + n])) ++n;
    return n;
}

// [+-] digits [. digits] [e [+-] digits], with a digit before or after the point.
bool is_decimal(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t whole = digits_at(text, i);
    i += whole;
    size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digits_at(text, ++i);
        i += fraction;
    }
    if (whole + fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent = digits_at(text, i);
        if (exponent == 0) return false;
        i += exponent;
    }
    return i == text.size();
}

}  // namespace

bool cli_parse_decimal(const std::string& text, double* out) {
    if (!is_decimal(text)) return false;
    // The tool never sets a locale, so strtod reads a '.' as the point.
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool cli_parse_whole(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (digits_at(text, i) != text.size() - i || i == text.size()) return false;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string cli_format_number(double value) {
    char buf[32];
    // Whole numbers in full (a byte limit); others to six digits, so a float
    // constant such as 0.2f reads 0.2.
    const bool whole =
        value == static_cast<double>(static_cast<int64_t>(value)) && value > -1e15 && value < 1e15;
    std::snprintf(buf, sizeof buf, whole ? "%.0f" : "%g", value);
    return buf;
}
