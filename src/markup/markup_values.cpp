// Markup attribute values read as numbers, strictly: a decimal number, then
// the unit the attribute allows, nothing else.
#include "markup/markup_values.h"

#include <cmath>
#include <cstring>

namespace {

// A plain decimal number ("12", "1.5", ".5", with an optional sign) at the
// start of s; *used gets the bytes it takes. No exponents, hex or inf.
bool leading_number(const std::string& s, double* value, size_t* used) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t digits_from = i;
    double v = 0.0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    bool any = i > digits_from;
    if (i < s.size() && s[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v += (s[i++] - '0') * scale;
            scale /= 10;
            any = true;
        }
    }
    if (!any || v > 1e9) return false;
    *value = s[0] == '-' ? -v : v;
    *used = i;
    return true;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool lower_equals(const std::string& s, const char* word) {
    if (s.size() != std::strlen(word)) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] | 0x20 : s[i]) != word[i]) return false;
    return true;
}

struct Named {
    const char* name;
    double value;
};

template <size_t N>
bool named(const std::string& s, const Named (&table)[N], double* out) {
    for (const Named& n : table) {
        if (lower_equals(s, n.name)) {
            *out = n.value;
            return true;
        }
    }
    return false;
}

// What prosody's rate and volume share: one of a table's names, or a number
// with its unit after it, signed for a change from the default.
struct Factor {
    double value = 0.0;
    bool named = false;     // one of the table's names: value is the factor
    bool relative = false;  // "+10%", "-3dB"
    std::string unit;       // what follows the number: "%", "dB", ""
};

template <size_t N>
bool read_factor(const std::string& raw, const Named (&names)[N], Factor* f) {
    const std::string s = trimmed(raw);
    if (named(s, names, &f->value)) {
        f->named = true;
        return true;
    }
    size_t used = 0;
    if (!leading_number(s, &f->value, &used)) return false;
    f->relative = s[0] == '+' || s[0] == '-';
    f->unit = s.substr(used);
    return true;
}

// "N%" as a factor: of the default when signed ("+10%"), else of nothing.
double percent(const Factor& f) {
    return f.relative ? 1.0 + f.value / 100.0 : f.value / 100.0;
}

}  // namespace

bool markup_rate(const std::string& raw, float* factor) {
    static const Named NAMES[] = {{"x-slow", 0.5}, {"slow", 0.75},  {"medium", 1.0},
                                  {"fast", 1.5},   {"x-fast", 2.0}, {"default", 1.0}};
    Factor f;
    if (!read_factor(raw, NAMES, &f)) return false;
    if (!f.named) {
        if (f.unit == "%") {
            f.value = percent(f);
        } else if (!f.unit.empty() || f.relative) {
            return false;
        }
        if (!(f.value > 0.0)) return false;
    }
    *factor = static_cast<float>(f.value);
    return true;
}

bool markup_volume(const std::string& raw, float* factor) {
    static const Named NAMES[] = {{"silent", 0.0}, {"x-soft", 0.25}, {"soft", 0.5},
                                  {"medium", 1.0}, {"loud", 1.5},    {"x-loud", 2.0},
                                  {"default", 1.0}};
    Factor f;
    if (!read_factor(raw, NAMES, &f)) return false;
    if (!f.named) {
        if (lower_equals(f.unit, "db")) {
            if (f.value > 40.0) return false;
            f.value = std::pow(10.0, f.value / 20.0);
        } else if (f.unit == "%") {
            f.value = percent(f);
        } else if (f.unit.empty() && !f.relative) {
            f.value = f.value / 100.0;
        } else {
            return false;
        }
        if (f.value < 0.0) f.value = 0.0;
    }
    *factor = static_cast<float>(f.value);
    return true;
}

bool markup_break_time(const std::string& raw, double* seconds) {
    const std::string s = trimmed(raw);
    double v = 0.0;
    size_t used = 0;
    if (s.empty() || s[0] == '+' || s[0] == '-' || !leading_number(s, &v, &used)) return false;
    const std::string unit = s.substr(used);
    if (unit == "s") {
        *seconds = v;
    } else if (unit == "ms" || unit.empty()) {
        *seconds = v / 1000.0;
    } else {
        return false;
    }
    return true;
}

bool markup_break_strength(const std::string& raw, double* seconds) {
    static const Named NAMES[] = {{"none", 0.0},   {"x-weak", 0.1},  {"weak", 0.25},
                                  {"medium", 0.5}, {"strong", 0.75}, {"x-strong", 1.2}};
    return named(trimmed(raw), NAMES, seconds);
}
