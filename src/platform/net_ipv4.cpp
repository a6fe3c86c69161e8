// Dotted IPv4 literals, the same on every platform: no resolver, no octal or
// short forms, which inet_aton would take; and a peer shown as "address:port".
#include <cstdio>

#include "platform/net.h"

int net_parse_ipv4(const char* text, uint32_t* address) {
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return -1;
        if (*p < '0' || *p > '9') return -1;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return -1;  // no leading zero
        unsigned byte = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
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

void net_format_ipv4(uint32_t address, char* text) {
    std::snprintf(text, NET_IPV4_TEXT_BYTES, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
}

void net_peer_text(NetSocket s, char* text) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (net_peer_ipv4(s, &address, &port) != 0) {
        std::snprintf(text, NET_PEER_TEXT_BYTES, "-");
        return;
    }
    char dotted[NET_IPV4_TEXT_BYTES];
    net_format_ipv4(address, dotted);
    std::snprintf(text, NET_PEER_TEXT_BYTES, "%s:%u", dotted, static_cast<unsigned>(port));
}
