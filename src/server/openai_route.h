// The common speech API's routes over the served voices: a speech request
// checked and turned into the synthesis to stream, and the service's own
// refusals (a body too large, a full queue) worded as the API's errors. No
// socket: the service's connection sends what these decide.
#pragma once

#include <cstddef>
#include <string>

#include "kelvomar.h"
#include "server/audio_stream.h"
#include "server/http_reply.h"
#include "server/openai_speech.h"

// What "POST /v1/audio/speech" costs at most.
struct OpenAiLimits {
    size_t max_input_bytes;  // the text
    double max_seconds;      // the audio
};

// How the speech goes out: the audio itself, as events with each
// sentence's words ("stream_format": "sse"), or one JSON answer with the
// audio and all timings ("timestamps": true).
enum OpenAiAnswer { OPENAI_ANSWER_AUDIO, OPENAI_ANSWER_EVENTS, OPENAI_ANSWER_JSON };

// Reads the body and picks the voice and format. True with *out ready to
// stream (its Content-Type from kelvomar_format_mime_type(out->format)) and
// *answer (when not null) set; false with *error: 400 (body, member,
// format), 404 (voice), 413 (input).
bool openai_speech_plan(const std::string& body, kelvomar_voice* const* voices, int count,
                        const OpenAiLimits& limits, AudioStreamRequest* out, OpenAiError* error,
                        OpenAiAnswer* answer = nullptr);

// The routes: "POST /v1/audio/speech" (the audio streamed by a worker),
// "GET /v1/audio/voices", "GET /v1/models"; and the service's own refusals
// (a body refused before it was read, a full queue) in the API's shape.
HttpReply openai_speech_handle(const HttpCall& call);
HttpReply openai_voices_handle(const HttpCall& call);
HttpReply openai_models_handle(const HttpCall& call);
HttpReply openai_refuse(int status);

// An error as the reply to send.
HttpReply openai_error_reply(const OpenAiError& error);
