// Dotted IPv4 literals, read and written.
#include "base/ipv4.h"

#include <cstdio>

int ipv4_parse(const char* text, uint32_t* address) {
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return -1;
        if (*p < '0' || *p > '9') return -1;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return -1;  // no leading zero
        unsigned byte = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
            // Refusing a fourth digit keeps byte at 999 or less, so it cannot overflow before the
            // range check.
            if (digits == 3) return -1;
            byte = byte * 10 + static_cast<unsigned>(*p - '0');
        }
        if (byte > 255) return -1;
        value = (value << 8) | byte;
    }
    if (*p != '\0') return -1;
    *address = value;
    return 0;
}

void ipv4_format(uint32_t address, char* text) {
    std::snprintf(text, IPV4_TEXT_BYTES, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
}
