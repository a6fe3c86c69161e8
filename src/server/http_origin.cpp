// Who may ask: the Host names the service answers to and the Origin and
// Sec-Fetch-Site checks that tell a page of another site, from headers alone.
#include "server/http_origin.h"

#include <cstring>

#include "base/ipv4.h"

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether [a, a_end) and b are the same name in any case, a trailing dot on
// the first ignored ("localhost." is "localhost").
bool same_name(const char* a, const char* a_end, const char* b) {
    if (a_end > a && a_end[-1] == '.') --a_end;
    for (; a < a_end && *b; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    return a == a_end && *b == '\0';
}

bool ends_with_name(const char* a, const char* a_end, const char* suffix) {
    if (a_end > a && a_end[-1] == '.') --a_end;
    const size_t n = std::strlen(suffix);
    return static_cast<size_t>(a_end - a) > n && same_name(a_end - n, a_end, suffix);
}

bool ipv4_literal(const char* name, const char* end) {
    char text[IPV4_TEXT_BYTES];
    const size_t length = static_cast<size_t>(end - name);
    if (length >= sizeof text) return false;
    std::memcpy(text, name, length);
    text[length] = '\0';
    uint32_t address = 0;
    return ipv4_parse(text, &address) == 0;
}

// "[...]" of hex digits, colons and dots: an IPv6 literal.
bool ipv6_literal(const char* name, const char* end) {
    if (end - name < 3 || name[0] != '[' || end[-1] != ']') return false;
    for (const char* p = name + 1; p < end - 1; ++p) {
        const char c = lower(*p);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

bool http_host_allowed(const HttpHeaders& headers, const HttpHostPolicy& policy) {
    if (headers.suspect) return false;
    if (headers.host == nullptr || headers.host[0] == '\0') return true;
    const char* name = headers.host;
    const char* end = name + std::strlen(name);
    // The port, if any, after the last colon outside brackets.
    const char* colon = std::strrchr(name, ':');
    if (colon != nullptr && std::strchr(colon, ']') == nullptr) {
        for (const char* p = colon + 1; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
        }
        end = colon;
    }
    if (name == end) return false;
    if (ipv4_literal(name, end) || ipv6_literal(name, end)) return true;
    if (same_name(name, end, "localhost") || ends_with_name(name, end, ".localhost")) return true;
    for (int i = 0; i < policy.allowed_count; ++i) {
        if (same_name(name, end, policy.allowed[i])) return true;
    }
    return !policy.loopback_only && policy.machine_name != nullptr &&
           policy.machine_name[0] != '\0' && same_name(name, end, policy.machine_name);
}

bool http_cross_site(const HttpHeaders& headers) {
    // Two of them may be read differently by a proxy: either could be the one
    // a browser sent.
    if (headers.repeated_site) return true;
    if (headers.fetch_site != nullptr) {
        const char* end = headers.fetch_site + std::strlen(headers.fetch_site);
        if (same_name(headers.fetch_site, end, "cross-site") ||
            same_name(headers.fetch_site, end, "same-site"))
            return true;
    }
    if (headers.origin == nullptr) return false;
    // The service's own origin is the one its Host names; without a Host
    // there is none to compare with.
    const char* origin = headers.origin;
    if (headers.host == nullptr || std::strncmp(origin, "http://", 7) != 0) return true;
    const char* o = origin + 7;
    const char* h = headers.host;
    for (; *o && *h; ++o, ++h) {
        if (lower(*o) != lower(*h)) return true;
    }
    return *o != '\0' || *h != '\0';
}
