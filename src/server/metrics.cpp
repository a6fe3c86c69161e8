// The service's figures, kept under one lock and written as Prometheus text.
#include "server/metrics.h"

#include "base/c_number.h"

namespace {

// A label value as the format quotes it: '\\', '"' and newline escaped.
std::string label(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Seconds with enough digits for a millisecond and no host locale.
std::string seconds_text(double seconds) {
    return c_number_fixed(seconds, 6).text;
}

// Writes the HELP and TYPE lines, which go once before a metric's samples, however many label sets
// follow.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void gauge(std::string& out, const char* name, const char* help, int value) {
    family(out, name, "gauge", help);
    out += name;
    out += ' ' + std::to_string(value) + '\n';
}

}  // namespace

void metrics_record_request(Metrics& m, const char* route, int status, double seconds) {
    std::lock_guard<std::mutex> lock(m.mutex);
    // The first use of a route and status creates the entry at zero, so a series appears in the
    // text only once such a request was recorded.
    ++m.requests[{route, status}];
    MetricsHistogram& h = m.durations[route];
    // Finds the first bound not below seconds: 0.03 passes 0.005, 0.01 and 0.025 and lands in the
    // 0.05 bucket, as does exactly 0.05, since a bound includes its own value. 400 is beyond the
    // last bound, 300, so it enters no bucket and shows only in count and sum.
    int b = 0;
    while (b < METRICS_DURATION_BUCKETS && seconds > METRICS_DURATION_BOUNDS[b]) ++b;
    if (b < METRICS_DURATION_BUCKETS) ++h.buckets[b];
    ++h.count;
    h.sum += seconds;
}

void metrics_record_audio(Metrics& m, double seconds) {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.audio_seconds += seconds;
}

std::string metrics_text(Metrics& m, const MetricsGauges& gauges) {
    // Held while the whole text is built, so a histogram's buckets, count and sum agree with each
    // other; threads recording meanwhile wait. The gauges come in by value and need no lock here.
    std::lock_guard<std::mutex> lock(m.mutex);
    std::string out;
    family(out, "kelvomar_http_requests_total", "counter",
           "Requests answered, by route and status.");
    for (const auto& r : m.requests) {
        out += "kelvomar_http_requests_total{route=" + label(r.first.first) + ",status=\"" +
               std::to_string(r.first.second) + "\"} " + std::to_string(r.second) + '\n';
    }
    family(out, "kelvomar_http_request_duration_seconds", "histogram",
           "Time from a request's first byte to its answer's last, by route.");
    for (const auto& d : m.durations) {
        const std::string route = "route=" + label(d.first);
        // The format wants each bucket to include all smaller ones, while the stored ones hold
        // only their own: stored 2, 0, 1 are written as 2, 2, 3. Starts again at 0 for each route.
        uint64_t cumulative = 0;
        for (int b = 0; b < METRICS_DURATION_BUCKETS; ++b) {
            cumulative += d.second.buckets[b];
            out += "kelvomar_http_request_duration_seconds_bucket{" + route + ",le=\"" +
                   c_number_fixed(METRICS_DURATION_BOUNDS[b], 3).text + "\"} " +
                   std::to_string(cumulative) + '\n';
        }
        // Taken from count rather than the running total, because durations above the last bound
        // are in no stored bucket; this keeps +Inf equal to the _count line below.
        out += "kelvomar_http_request_duration_seconds_bucket{" + route + ",le=\"+Inf\"} " +
               std::to_string(d.second.count) + '\n';
        out += "kelvomar_http_request_duration_seconds_sum{" + route + "} " +
               seconds_text(d.second.sum) + '\n';
        out += "kelvomar_http_request_duration_seconds_count{" + route + "} " +
               std::to_string(d.second.count) + '\n';
    }
    family(out, "kelvomar_audio_seconds_total", "counter", "Seconds of audio synthesized.");
    // One series without labels, written even while it is still 0, unlike the per-route ones
    // above.
    out += "kelvomar_audio_seconds_total " + seconds_text(m.audio_seconds) + '\n';
    gauge(out, "kelvomar_queue_length", "Requests waiting for a synthesis worker.",
          gauges.queue_length);
    gauge(out, "kelvomar_active_streams", "Answers streaming audio now.", gauges.active_streams);
    gauge(out, "kelvomar_workers_busy", "Synthesis workers at work now.", gauges.workers_busy);
    gauge(out, "kelvomar_workers", "Synthesis workers in the pool.", gauges.workers);
    return out;
}
