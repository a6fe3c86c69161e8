// What the connections of one service share: who may ask, the voices it
// serves, its limits and its synthesis workers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kelvomar.h"
#include "server/http_limits.h"
#include "server/http_origin.h"
#include "server/http_workers.h"
#include "server/metrics.h"

struct HttpService {
    HttpHostPolicy hosts;
    // The voices served, the first the default; none for tts_start_server,
    // whose service answers only its own four routes with the process-wide
    // voice.
    std::vector<kelvomar_voice*> voices;
    HttpLimits limits;
    HttpWorkers workers;
    Metrics metrics;
    // Set by the loop; workers write a byte here to wake it.
    NetSocket wake = NET_INVALID_SOCKET;
    bool legacy() const { return voices.empty(); }
};

// The served voice with this id, the first for "" or null; null when none.
kelvomar_voice* http_service_voice(const HttpService& s, const char* id);
