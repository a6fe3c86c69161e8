// Audio in the format a client chose, sent through its connection's
// exchange from a synthesis worker: the status line and headers with the
// first sentence's bytes, one HTTP chunk per sentence (chunked transfer
// encoding), the last, empty chunk at the end. A refusal that comes before
// the first sentence is still answered with its status, in the route's own
// shape (plain text for "/speak", JSON for "/v1/audio/speech").
#pragma once

#include <string>

#include "server/audio_stream.h"
#include "server/http_exchange.h"
#include "server/metrics.h"

// Answers a refusal: status and a message saying why.
using HttpAudioRefuse = void (*)(HttpExchange& x, int status, const std::string& message);

// Speaks request into x (see above); stops at the next sentence once x is
// cancelled, and at request.max_seconds of audio (then, once audio went out,
// the stream is cut: the client sees no last chunk). The result says how
// much audio was made.
// The seconds of audio made are added to metrics (when not null).
AudioStreamResult http_audio_run(HttpExchange& x, const AudioStreamRequest& request,
                                 HttpAudioRefuse refuse, Metrics* metrics);

// The header block of a chunked audio answer of this format.
std::string http_audio_head(int format);

// Appends payload framed as one HTTP chunk (its size line, it, CRLF).
void http_chunk_append(std::string& frame, const std::string& payload);

// The seconds made into metrics (when not null), and a warning when the
// audio cap stopped it.
void http_audio_account(const AudioStreamRequest& request, const AudioStreamResult& result,
                        Metrics* metrics);

// Answers a synthesis that failed before any byte of its answer went out:
// nothing for a client gone, 413 for the audio cap, 400 for a refused
// argument or speaker, 500 otherwise.
void http_audio_refuse_failure(HttpExchange& x, const AudioStreamRequest& request,
                               const AudioStreamResult& result, HttpAudioRefuse refuse);
