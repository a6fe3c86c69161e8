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
    // tts_start_server's service: only its own four routes, "/tts" with the
    // process-wide voice.
    bool legacy = true;
    // The voices served otherwise, the first the default.
    std::vector<kelvomar_voice*> voices;
    HttpLimits limits;
    HttpWorkers workers;
    Metrics metrics;
    // Answers streaming now (connections whose worker hands them audio), and
    // whether the service is stopping: read by "/metrics" and "/health".
    std::atomic<int> active_streams{0};
    std::atomic<bool> stopping{false};
    // The "/tts" line shows the request's text, as the seven functions' does.
    bool log_texts = false;
    // Set by the loop; workers write a byte here to wake it.
    NetSocket wake = NET_INVALID_SOCKET;
};

// The served voice with this id, the first for "" or null; null when none.
kelvomar_voice* http_service_voice(const HttpService& s, const char* id);
