#include <locale.h>
#include <stdlib.h>

#include "platform/c_locale.h"

static _locale_t c_locale() {
    static _locale_t locale = _create_locale(LC_ALL, "C");
    return locale;
}

#if defined(_MSC_VER) || defined(_UCRT)
float c_locale_strtof(const char* s) {
    return _strtof_l(s, nullptr, c_locale());
}
#else
// The older msvcrt has no _strtof_l; through double, only a decimal string
// within a hair of the midpoint of two floats could round differently.
float c_locale_strtof(const char* s) {
    return static_cast<float>(_strtod_l(s, nullptr, c_locale()));
}
#endif

long long c_locale_strtoll(const char* s, int base) {
    return _strtoi64_l(s, nullptr, base, c_locale());
}

unsigned long c_locale_strtoul(const char* s, int base) {
    return _strtoul_l(s, nullptr, base, c_locale());
}
