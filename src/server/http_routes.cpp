// The route table, the dispatch to it, and the routes that answer at once.
#include "server/http_routes.h"

#include <cstring>

#include "base/build_config.h"
#include "server/http_service.h"
#include "server/http_speech.h"
#include "server/http_tts.h"
#include "server/openai_route.h"
#include "server/openai_speech.h"
#include "server/ops_routes.h"

namespace {

HttpReply ping(const HttpCall&) {
    return http_reply(200, "i am ok");
}

HttpReply version(const HttpCall&) {
    // The "-c" suffix is kept for compatibility (docs/compatibility.md).
    return http_reply(200, KELVOMAR_SERVICE_VERSION);
}

HttpReply shutdown(const HttpCall&) {
    HttpReply r = http_reply(200, "Shutting down...");
    r.stop = true;
    return r;
}

HttpReply voices(const HttpCall& call) {
    HttpReply r;
    r.status = 200;
    r.content_type = "application/json";
    const std::vector<kelvomar_voice*>& v = call.service.voices;
    r.body = openai_voices_json(v.data(), static_cast<int>(v.size()));
    return r;
}

// In the order the start-up line lists them.
const HttpRoute ROUTES[] = {
    {"/speak", HTTP_GET | HTTP_POST, http_speak_handle, 0, nullptr},
    {"/voices", HTTP_GET, voices, 0, nullptr},
    {"/tts", HTTP_GET, http_tts_handle, HTTP_ROUTE_LEGACY | HTTP_ROUTE_ACTS, nullptr},
    {"/ping", HTTP_GET, ping, HTTP_ROUTE_LEGACY, nullptr},
    {"/version", HTTP_GET, version, HTTP_ROUTE_LEGACY, nullptr},
    {"/shutdown", HTTP_GET, shutdown, HTTP_ROUTE_LEGACY | HTTP_ROUTE_ACTS, nullptr},
    {"/v1/audio/speech", HTTP_POST, openai_speech_handle, 0, openai_refuse},
    {"/v1/audio/voices", HTTP_GET, openai_voices_handle, 0, nullptr},
    {"/v1/models", HTTP_GET, openai_models_handle, 0, nullptr},
    {"/health", HTTP_GET, ops_health_handle, 0, nullptr},
    {"/metrics", HTTP_GET, ops_metrics_handle, 0, nullptr},
    // The page and its files (server/page.h).
    {"/", HTTP_GET, ops_page_handle, 0, nullptr},
    {"/page.js", HTTP_GET, ops_page_handle, 0, nullptr},
    {"/page.css", HTTP_GET, ops_page_handle, 0, nullptr},
    {"/favicon.svg", HTTP_GET, ops_page_handle, 0, nullptr},
};

bool served(const HttpService& service, const HttpRoute& route) {
    return !service.legacy || (route.flags & HTTP_ROUTE_LEGACY) != 0;
}

}  // namespace

const HttpRoute* http_route_find(const HttpService& service, const char* path) {
    if (path == nullptr) return nullptr;
    for (const HttpRoute& route : ROUTES) {
        if (std::strcmp(route.path, path) == 0 && served(service, route)) return &route;
    }
    return nullptr;
}

std::string http_route_list(const HttpService& service) {
    std::string list;
    for (const HttpRoute& route : ROUTES) {
        if (!served(service, route)) continue;
        if (!list.empty()) list += ", ";
        list += route.path;
    }
    return list;
}

HttpReply http_dispatch(const HttpCall& call) {
    const HttpParsed& p = call.parsed;
    // Told only to the client, as every other request error.
    if (p.headers.malformed) return http_reply(400, "Bad Request");
    if (!http_host_allowed(p.headers, call.service.hosts)) return http_reply(403, "Forbidden");
    if (p.method == 0) return http_reply(405, "Method Not Allowed");
    if (p.no_path_end) return http_reply(400, "Bad Request");
    const HttpRoute* route = http_route_find(call.service, p.path);
    if (route == nullptr)
        return p.method == HTTP_GET || (p.method != HTTP_POST && !call.service.legacy)
                   ? http_reply(404, "Not Found")
                   : http_reply(405, "Method Not Allowed");
    // HEAD is GET without the body, and OPTIONS says what a route answers;
    // tts_start_server's service answers both 405, as it always did.
    unsigned method = p.method;
    if (!call.service.legacy) {
        if (method == HTTP_OPTIONS) return ops_options_reply(*route);
        if (method == HTTP_HEAD) {
            // A HEAD must not write a file or stop the service.
            if ((route->flags & HTTP_ROUTE_ACTS) != 0) {
                HttpReply r = http_reply(405, "Method Not Allowed");
                r.extra_headers = "Allow: " + ops_allow(route->methods & ~HTTP_GET) + "\r\n";
                return r;
            }
            method = HTTP_GET;
        }
    }
    if ((route->methods & method) == 0) return http_reply(405, "Method Not Allowed");
    if ((route->flags & HTTP_ROUTE_ACTS) != 0 && http_cross_site(p.headers))
        return http_reply(403, "Forbidden");
    return route->handler(call);
}
