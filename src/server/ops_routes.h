// The routes an operator and a browser use beside the speech itself:
// "/health" for load balancers and systemd, "/metrics" for a Prometheus
// scraper, the page at "/" with its files, and the answers to OPTIONS and
// HEAD on every route. None of them is served by tts_start_server.
#pragma once

#include <string>

#include "server/http_reply.h"

// "GET /health": 200 with {"status": "ok", "voices": [...], ...} while the
// service serves; 503 with {"status": "stopping"} once it stops.
HttpReply ops_health_handle(const HttpCall& call);

// "GET /metrics": the service's figures (server/metrics.h) with the pool's
// gauges of this moment.
HttpReply ops_metrics_handle(const HttpCall& call);

// "GET /", "/page.js", ...: the page's built-in files (server/page.h).
HttpReply ops_page_handle(const HttpCall& call);

// "OPTIONS" on a route: 200, empty, with the methods it answers. A route open to
// other sites (one that neither writes nor stops) also tells a browser's
// preflight that a page may POST JSON to it; one that acts tells it nothing,
// so that no page of another site gets to send it such a request.
HttpReply ops_options_reply(const HttpRoute& route);

// The "Allow" value for a route's methods: "GET, HEAD, OPTIONS", ...
std::string ops_allow(unsigned methods);

// The answer to HEAD: the header block that GET's answer would have, no
// body. For an answer that a worker would stream (its length unknown), the
// headers say it comes in chunks, and no synthesis is made.
std::string ops_head_answer(const HttpReply& get_reply);
