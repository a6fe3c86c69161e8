// A peer shown as "address:port".
#include <cstdio>

#include "base/ipv4.h"
#include "platform/net.h"

void net_peer_text(NetSocket s, char* text) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (net_peer_ipv4(s, &address, &port) != 0) {
        std::snprintf(text, NET_PEER_TEXT_BYTES, "-");
        return;
    }
    char dotted[IPV4_TEXT_BYTES];
    ipv4_format(address, dotted);
    std::snprintf(text, NET_PEER_TEXT_BYTES, "%s:%u", dotted, static_cast<unsigned>(port));
}
