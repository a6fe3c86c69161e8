// The "/tts" route: the output name check, the "[TTS]" line and the
// synthesis into a file in the working directory, run on a worker.
#pragma once

#include "server/http_reply.h"

// What one request may cost. A speed (the model's length scale) above this is
// out of range and gets the voice's own, as 0 and below already do; with at
// most 4095 characters of text that bounds the model's work. The audio is
// bounded by the service's limits (server/http_limits.h): a longer output is
// refused with 500 and nothing is written.
constexpr float HTTP_MAX_LENGTH_SCALE = 5.0f;

// Refuses a name that may not be written (400, nothing logged); otherwise
// hands the synthesis to a worker, which answers 200 with the name or 500.
HttpReply http_tts_handle(const HttpCall& call);
