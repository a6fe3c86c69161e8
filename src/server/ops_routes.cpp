// Health, metrics, the page, OPTIONS and HEAD.
#include "server/ops_routes.h"

#include "server/http_service.h"
#include "server/json_write.h"
#include "server/metrics.h"
#include "server/page.h"

namespace {

// Requests about the service itself are answered here, along with OPTIONS and HEAD for its routes.
// Health and metrics read the workers' load and the service's own state when called, and the page
// handler looks its file up by path. OPTIONS is worked out from a route's methods and flags, HEAD
// from a reply that is already built.
HttpReply json_reply(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

}  // namespace

HttpReply ops_health_handle(const HttpCall& call) {
    HttpService& s = call.service;
    // Tested first, so a stopping service reports 503 even while its workers are still busy.
    if (s.stopping.load()) return json_reply(503, "{\"status\":\"stopping\"}");
    std::string voices;
    for (size_t i = 0; i < s.voices.size(); ++i) {
        if (i) voices += ',';
        json_append_string(voices, kelvomar_voice_id(s.voices[i]));
    }
    const HttpWorkersLoad load = http_workers_load(s.workers);
    std::string body = "{";
    json_member_string(body, "status", "ok");
    json_member_raw(body, "voices", "[" + voices + "]");
    json_member_raw(body, "workers", std::to_string(load.workers));
    json_member_raw(body, "workers_busy", std::to_string(load.busy));
    json_member_raw(body, "queue_length", std::to_string(load.waiting));
    return json_reply(200, body + "}");
}

HttpReply ops_metrics_handle(const HttpCall& call) {
    HttpService& s = call.service;
    // One reading supplies all three worker figures; active_streams is loaded separately and may
    // be a moment apart from them.
    const HttpWorkersLoad load = http_workers_load(s.workers);
    MetricsGauges g;
    g.queue_length = load.waiting;
    g.active_streams = s.active_streams.load();
    g.workers_busy = load.busy;
    g.workers = load.workers;
    HttpReply r;
    r.status = 200;
    r.content_type = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics_text(s.metrics, g);
    return r;
}

HttpReply ops_page_handle(const HttpCall& call) {
    const PageFile* f = page_find(call.parsed.path);
    if (f == nullptr) return http_reply(404, "Not Found");
    HttpReply r;
    r.status = 200;
    r.content_type = page_mime_type(*f);
    // Copied by size, so a file holding NUL bytes arrives whole.
    r.body.assign(reinterpret_cast<const char*>(f->bytes), f->size);
    r.extra_headers = PAGE_HEADERS;
    return r;
}

std::string ops_allow(unsigned methods) {
    std::string allow;
    const auto add = [&allow](const char* m) {
        allow += (allow.empty() ? "" : ", ") + std::string(m);
    };
    // HEAD comes with GET and OPTIONS is added for every route: GET and POST together give "GET,
    // HEAD, POST, OPTIONS".
    if (methods & HTTP_GET) {
        add("GET");
        add("HEAD");
    }
    if (methods & HTTP_POST) add("POST");
    add("OPTIONS");
    return allow;
}

HttpReply ops_options_reply(const HttpRoute& route) {
    HttpReply r;
    r.status = 200;  // with an empty body: every client and proxy takes it
    const std::string allow = ops_allow(route.methods);
    r.extra_headers = "Allow: " + allow + "\r\n";
    // A route with this flag gets the Allow header alone, so a browser's preflight finds no
    // permission here for a JSON body.
    if ((route.flags & HTTP_ROUTE_ACTS) == 0) {
        // The JSON body of a speech request and a client library's key make
        // a browser ask first; no credentials go with "*", so none are offered.
        r.extra_headers += "Access-Control-Allow-Methods: " + allow +
                           "\r\nAccess-Control-Allow-Headers: Content-Type, Authorization\r\n"
                           "Access-Control-Max-Age: 600\r\n";
    }
    return r;
}

std::string ops_head_answer(const HttpReply& r) {
    // Calling the work would start the job itself, so the head is written without it.
    if (r.work) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + r.content_type +
               "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
               "Access-Control-Allow-Origin: *\r\n" +
               r.extra_headers + "\r\n";
    }
    const std::string whole = http_format_answer(r.status, r.content_type, r.body, r.extra_headers);
    // Relies on the body being the last part of the answer: 300 bytes with a body of 120 keep the
    // first 180. Formatting the whole first leaves the headers as they would be with the body.
    return whole.substr(0, whole.size() - r.body.size());
}
