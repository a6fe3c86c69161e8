// By hand over std::from_chars and std::to_chars, which never consult a
// locale: strtof_l and its kin are not on every platform we build for, and
// the older Windows runtime reads neither hexadecimal floats nor "inf".
#include "base/c_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool is_hex_digit(char c) {
    return digit_value(c) < 16;
}

// White space, then an optional sign; returns where the number proper starts.
const char* skip_space_and_sign(const char* p, bool* negative) {
    while (is_c_space(*p)) p++;
    *negative = false;
    if (*p == '+' || *p == '-') *negative = *p++ == '-';
    return p;
}

// Whether the first exponent marker after p has a '-' after it.
bool exponent_negative(const char* p, bool hex) {
    for (; *p; p++) {
        const char c = *p;
        if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) return p[1] == '-';
    }
    return false;
}

// The part strtod and strtof share. from_chars takes neither a leading '+'
// nor the "0x" of a hexadecimal number, and leaves the value alone when it
// is out of range.
template <typename T>
CNumber<T> read_floating(const char* text) {
    bool negative = false;
    const char* p = skip_space_and_sign(text, &negative);
    const char* end = p + std::strlen(p);
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                     (is_hex_digit(p[2]) || (p[2] == '.' && is_hex_digit(p[3])));
    const char* first = hex ? p + 2 : p;
    // from_chars takes a '-' of its own, which strtod would not after a sign.
    if (*first == '-' || *first == '+') return {T(0), text, false};
    const std::chars_format format = hex ? std::chars_format::hex : std::chars_format::general;
    T value = T(0);
    const std::from_chars_result r = std::from_chars(first, end, value, format);
    if (r.ec == std::errc::invalid_argument) return {T(0), text, false};
    bool out_of_range = false;
    if (r.ec == std::errc::result_out_of_range) {
        out_of_range = true;
        double wide = 0.0;
        // A float beyond its range but within double's is rounded from the
        // double, as strtof rounds it.
        if (std::is_same<T, float>::value &&
            std::from_chars(first, end, wide, format).ec == std::errc()) {
            value = wide > FLT_MAX ? std::numeric_limits<T>::infinity() : static_cast<T>(wide);
        } else {
            value = exponent_negative(first, hex) ? T(0) : std::numeric_limits<T>::infinity();
        }
    }
    if (std::fpclassify(value) == FP_SUBNORMAL) out_of_range = true;
    return {negative ? -value : value, r.ptr, out_of_range};
}

// Digits in base 10 or 16 after white space, a sign and (base 16) "0x".
struct Magnitude {
    uint64_t value;
    const char* end;  // null when no digit came
    bool negative;
    bool overflow;
};

Magnitude read_magnitude(const char* text, int base) {
    Magnitude m = {0, nullptr, false, false};
    const char* p = skip_space_and_sign(text, &m.negative);
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex_digit(p[2])) p += 2;
    const uint64_t base_value = static_cast<uint64_t>(base);
    for (int d; (d = digit_value(*p)) < base; p++) {
        const uint64_t digit = static_cast<uint64_t>(d);
        if (m.value > (std::numeric_limits<uint64_t>::max() - digit) / base_value) {
            m.overflow = true;
        } else {
            m.value = m.value * base_value + digit;
        }
        m.end = p + 1;
    }
    return m;
}

}  // namespace

CNumber<double> c_number_read_double(const char* text) {
    return read_floating<double>(text);
}

CNumber<float> c_number_read_float(const char* text) {
    return read_floating<float>(text);
}

CNumber<int64_t> c_number_read_int64(const char* text, int base) {
    const Magnitude m = read_magnitude(text, base);
    if (m.end == nullptr) return {0, text, false};
    constexpr uint64_t most_negative = uint64_t{1} << 63;
    if (m.negative) {
        if (m.overflow || m.value > most_negative) {
            return {std::numeric_limits<int64_t>::min(), m.end, true};
        }
        if (m.value == most_negative) return {std::numeric_limits<int64_t>::min(), m.end, false};
        return {-static_cast<int64_t>(m.value), m.end, false};
    }
    if (m.overflow || m.value > most_negative - 1) {
        return {std::numeric_limits<int64_t>::max(), m.end, true};
    }
    return {static_cast<int64_t>(m.value), m.end, false};
}

CNumber<uint64_t> c_number_read_uint64(const char* text, int base) {
    const Magnitude m = read_magnitude(text, base);
    if (m.end == nullptr) return {0, text, false};
    if (m.overflow) return {std::numeric_limits<uint64_t>::max(), m.end, true};
    return {m.negative ? uint64_t{0} - m.value : m.value, m.end, false};
}

int c_number_atoi(const char* text) {
    const int64_t v = c_number_read_int64(text, 10).value;
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

CFixed c_number_fixed(double value, int precision) {
    CFixed out;
    const std::to_chars_result r = std::to_chars(out.text, out.text + sizeof out.text - 1, value,
                                                 std::chars_format::fixed, precision);
    *(r.ec == std::errc() ? r.ptr : out.text) = '\0';
    return out;
}
