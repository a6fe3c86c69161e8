// The service's own figures for "GET /metrics", written in the Prometheus
// text format: requests by route and status, their durations as a histogram
// per route, the audio seconds made, and the pool's gauges as the service
// reads them when asked. The loop and the workers record into one Metrics at
// once; it takes its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The upper bounds, in seconds, of the duration histogram's buckets (the
// last one, +Inf, is implied): from a "/ping" answered at once to a chapter
// streamed for minutes.
constexpr double METRICS_DURATION_BOUNDS[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                              1,     2.5,  5,     10,   30,  60,   300};
constexpr int METRICS_DURATION_BUCKETS =
    sizeof METRICS_DURATION_BOUNDS / sizeof METRICS_DURATION_BOUNDS[0];

struct MetricsHistogram {
    uint64_t buckets[METRICS_DURATION_BUCKETS] = {};  // each bucket's own, not cumulative
    uint64_t count = 0;
    double sum = 0.0;
};

struct Metrics {
    std::mutex mutex;
    // Keyed by the route's name in the service's table (never a peer's path,
    // which would make a series of every path anyone sends).
    std::map<std::pair<std::string, int>, uint64_t> requests;  // (route, status)
    std::map<std::string, MetricsHistogram> durations;         // route
    double audio_seconds = 0.0;
};

// What the pool holds at the moment of asking.
struct MetricsGauges {
    int queue_length = 0;    // requests waiting for a worker
    int active_streams = 0;  // answers streaming audio now
    int workers_busy = 0;
    int workers = 0;
};

// One answered request: its route, status and time from the first byte read
// to the last byte sent.
void metrics_record_request(Metrics& m, const char* route, int status, double seconds);

// Audio made for a request, in seconds, whether or not it all reached the
// client.
void metrics_record_audio(Metrics& m, double seconds);

// Everything in the text exposition format, ending in a newline.
std::string metrics_text(Metrics& m, const MetricsGauges& gauges);
