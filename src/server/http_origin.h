// Who may ask: the host names the service answers to, and the requests a
// browser makes for a page of another site, which are refused. Pure: no
// socket and no output. A page on any site can make a browser send requests
// to the service, and one behind a DNS name that it points at the service
// can read the answers too; neither may write files or stop the service.
#pragma once

#include "server/http_parse.h"

// The names the service answers to besides IP literals and loopback names
// ("localhost", "*.localhost"), which it always answers to.
struct HttpHostPolicy {
    // This machine's host name (answered unless loopback_only), or null.
    const char* machine_name = nullptr;
    // Names the operator added (--allow-host), answered always.
    const char* const* allowed = nullptr;
    int allowed_count = 0;
    // The service listens on a loopback address: only what a client on this
    // machine uses names it.
    bool loopback_only = false;
};

// Whether a request with these headers names a host the service answers to:
// no Host (an HTTP/1.0 client) or an empty one does; a repeated Host does not.
bool http_host_allowed(const HttpHeaders& headers, const HttpHostPolicy& policy);

// Whether a browser sends this request for a page of another site: a
// Sec-Fetch-Site of "cross-site" or "same-site" (in any case), an Origin
// other than the service's own ("http://" and the Host), or either header
// given twice.
bool http_cross_site(const HttpHeaders& headers);
