// The common speech API ("POST /v1/audio/speech", "GET /v1/audio/voices",
// "GET /v1/models"), as the usual client libraries speak it: the JSON body of
// a speech request read into our options, and the voice list, the model list
// and the errors in the shapes those clients read. Pure: no socket, no
// synthesis.
#pragma once

#include <cstddef>
#include <string>

#include "kelvomar.h"

// What the API answers when no "response_format" is given.
constexpr const char* OPENAI_DEFAULT_FORMAT = "mp3";

// An error as the API's clients read it:
// {"error": {"message": ..., "type": ..., "param": ..., "code": ...}}.
struct OpenAiError {
    int status = 0;  // the HTTP status: 400, 404, 413, 503, ...
    std::string message;
    const char* type = "invalid_request_error";
    const char* param = nullptr;  // the member at fault; null when none
    const char* code = nullptr;   // a short name a program can test; null when none
};

std::string openai_error_json(const OpenAiError& error);

// A refusal of the service's own (411, 413, 503, 500, ...) as the API words
// it: a server error for 5xx, an invalid request otherwise.
OpenAiError openai_error_for_status(int status, const std::string& message);

// One speech request, read. Members the API has and we do not use
// ("instructions", ...) and members it does not have are passed over.
struct OpenAiSpeech {
    std::string model;            // any; the voice picks the model file
    std::string input;            // the text, UTF-8
    std::string voice;            // "" when not given: the service's first
    std::string response_format;  // OPENAI_DEFAULT_FORMAT when not given
    float rate = 1.0f;            // "speed": our rate, KELVOMAR_RATE_MIN to _MAX
    bool sse = false;             // "stream_format": "sse" (events), not "audio"
    bool timestamps = false;      // ours: the words' and phonemes' times too
    int ssml = 0;                 // ours, "ssml": 1 true (markup), -1 false (plain
                                  // always), 0 not given (markup when it begins
                                  // with "<speak"), as kelvomar_synth_params.ssml
};

// Reads the JSON object in body. True with *out filled when it may be spoken;
// false with *error saying why: 400 for a body that is not one JSON object, a
// member of the wrong type, no or an empty "input", a "speed" out of our
// range, a "stream_format" other than "audio" or "sse", a "timestamps" or
// an "ssml" that is not true or false; 413 for an input of more than max_input_bytes bytes.
bool openai_speech_read(const std::string& body, size_t max_input_bytes, OpenAiSpeech* out,
                        OpenAiError* error);

// The index among ids (count of them) of the voice named name; "" is the
// first. -1 with a 404 naming the known ones when there is no such voice.
int openai_voice_pick(const std::string& name, const char* const* ids, int count,
                      OpenAiError* error);

// {"voices": [{"id", "name", "language", "espeak_voice", "sample_rate",
// "speakers": [{"id", "name"}]}]}: the served voices, as front ends read them.
std::string openai_voices_json(kelvomar_voice* const* voices, int count);

// {"object": "list", "data": [{"id", "object": "model", "created", "owned_by"}]}:
// each served voice is a model file of its own, listed by its voice id.
std::string openai_models_json(kelvomar_voice* const* voices, int count);
