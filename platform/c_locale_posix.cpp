#include <locale.h>
#include <stdlib.h>

#include "platform/c_locale.h"

static locale_t c_locale() {
    // glibc hands back its built-in "C" object here; it cannot fail.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

float c_locale_strtof(const char* s) {
    return strtof_l(s, nullptr, c_locale());
}

long long c_locale_strtoll(const char* s, int base) {
    return strtoll_l(s, nullptr, base, c_locale());
}

unsigned long c_locale_strtoul(const char* s, int base) {
    return strtoul_l(s, nullptr, base, c_locale());
}
