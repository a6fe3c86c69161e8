// The service's line for each answered request: who asked, for what, and how
// it went (client address, method, route, status, duration, bytes). Never the
// request's text or query: what a peer says stays out of the log.
#pragma once

#include <string>

struct AccessRecord {
    const char* client;  // "address:port"
    const char* method;  // as received; anything but a plain method name shows as "-"
    const char* route;   // the route's name in the service's table, never the peer's path
    int status;
    double seconds;   // from the request's first byte to the answer's last
    long long bytes;  // of the answer, its header block included
};

// "[HTTP] 127.0.0.1:50312 POST /v1/audio/speech 200 1.204s 48044B", without
// a newline.
std::string access_log_format(const AccessRecord& record);

// Logs the line: as information, or as a warning for a 5xx status.
void access_log(const AccessRecord& record);
