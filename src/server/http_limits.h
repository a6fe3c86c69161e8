// What one request and one connection of the public service may cost, with
// the defaults kelvomar_server_params_default() gives (docs/limits.md).
#pragma once

#include <cstddef>

struct HttpLimits {
    int workers = 0;                 // synthesis threads; 0: http_workers_default
    int queue_length = 32;           // requests waiting beyond those running
    double max_audio_seconds = 600;  // per request
    size_t max_body_bytes = 256 * 1024;
    int write_stall_ms = 5000;           // no byte taken for this long: dropped
    int connection_ms = 15 * 60 * 1000;  // a connection's whole life
};

// A run's peak memory beside the voice, for sizing the default worker count
// from the available memory (docs/limits.md).
constexpr long long HTTP_BYTES_PER_RUN = 300LL * 1024 * 1024;
