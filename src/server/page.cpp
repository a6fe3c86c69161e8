// Looking up the page's built-in files.
#include "server/page.h"

#include <cstring>

// Matches a request's path, cut at its first '?', against the built-in table byte for byte, and
// takes the Content-Type from the matched file's own stored path rather than from the request.
const PageFile* page_find(const char* path) {
    const size_t n = std::strcspn(path, "?");
    if (n == 1 && path[0] == '/') return page_find("/index.html");
    for (int i = 0; i < PAGE_FILE_COUNT; ++i) {
        // The lengths must agree first, or "/page" would match the start of "/page.js".
        if (std::strlen(PAGE_FILES[i].path) == n && std::strncmp(PAGE_FILES[i].path, path, n) == 0)
            return &PAGE_FILES[i];
    }
    return nullptr;
}

const char* page_mime_type(const PageFile& file) {
    static const struct {
        const char* extension;
        const char* type;
    } types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
    };
    const char* dot = std::strrchr(file.path, '.');
    for (const auto& t : types)
        if (dot && std::strcmp(dot, t.extension) == 0) return t.type;
    return "application/octet-stream";
}
