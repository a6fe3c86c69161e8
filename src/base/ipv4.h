// Dotted IPv4 literals as text, the same on every platform: no resolver, no
// octal or short forms, which inet_aton would take. Built as a small static
// library of its own (kelvomar_ipv4), so that the command-line host, which
// reaches the library only through its public interface, checks an address
// as the service reads it.
#pragma once

#include <cstdint>

// Reads a dotted IPv4 literal ("127.0.0.1": four decimal parts 0 to 255, no
// leading zeros) into address, in host byte order; 0 on success, -1 for
// anything else.
int ipv4_parse(const char* text, uint32_t* address);

// The dotted form of address; text takes IPV4_TEXT_BYTES.
constexpr int IPV4_TEXT_BYTES = 16;
void ipv4_format(uint32_t address, char* text);
