// The page at "/" that tries the service in a browser: its files, built into
// the library from src/server/page/, looked up by the path a request names,
// and the headers they go out with.
#pragma once

#include <cstddef>

struct PageFile {
    const char* path;  // "/index.html", "/page.js", ...
    const unsigned char* bytes;
    size_t size;
};

// Defined by the source the build writes from src/server/page/.
extern const PageFile PAGE_FILES[];
extern const int PAGE_FILE_COUNT;

// The file a path names ("/" is "/index.html"; a query is not part of the
// path), or null.
const PageFile* page_find(const char* path);

// Its Content-Type, from the name's extension.
const char* page_mime_type(const PageFile& file);

// The headers every page file goes out with, each line ending in CRLF: the
// page may load only its own files and the service's audio (a page that got
// in between cannot pull in scripts), and is read again after an upgrade.
constexpr const char* PAGE_HEADERS =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; media-src 'self' blob:; img-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-cache\r\n";
