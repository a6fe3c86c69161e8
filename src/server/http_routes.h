// The service's routes: one table of path, methods and handler, and the
// dispatch of a parsed request to its route. A handler decides from the
// request alone; what takes time (a synthesis) it hands back as work, which
// a synthesis worker runs and answers through the connection's exchange.
#pragma once

#include <string>

#include "server/http_reply.h"

// The route at path for this service; null when there is none.
const HttpRoute* http_route_find(const HttpService& service, const char* path);

// "/speak, /voices, /tts, ...": the paths this service answers, in table order.
std::string http_route_list(const HttpService& service);

// The answer to a parsed request: the Host, method, path and cross-site
// checks in that order, then the route's handler.
HttpReply http_dispatch(const HttpCall& call);
