// A plain-text reply and the header block of every answer.
#include "server/http_reply.h"

#include <cstdio>

// Fills a reply's status and body, leaving its other fields at their defaults, and separately
// joins status, type, extra headers and body into one answer string.
HttpReply http_reply(int status, const char* body) {
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

std::string http_format_answer(int status, const char* content_type, const std::string& body,
                               const std::string& extra_headers) {
    char head[512];
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 %d OK\r\nContent-Type: %s\r\nContent-Length: "
                                "%zu\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n",
                                status, content_type, body.size());
    // snprintf returns the length it needed, not what fitted, so without the bound an n of 512 or
    // more would read past head.
    std::string out(head, n > 0 && n < static_cast<int>(sizeof head) ? static_cast<size_t>(n) : 0);
    out += extra_headers;
    out += "\r\n";
    out += body;
    return out;
}
