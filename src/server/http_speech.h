// The audio route, "/speak": a request's options and text read by a pure
// function, and the audio made on a worker, one HTTP chunk per sentence
// (chunked transfer encoding) into the connection's exchange, so that a
// client needs no disk shared with the service.
#pragma once

#include <cstddef>
#include <string>

#include "kelvomar.h"
#include "server/http_exchange.h"
#include "server/http_reply.h"
#include "server/metrics.h"
#include "voice/voice_stream.h"

// One "/speak" request, read.
struct HttpSpeech {
    std::string text;
    std::string voice;                 // "voice": a served voice's id; "" for the first
    std::string speaker_name;          // "speaker_name", or "speaker" when it is not a number
    int format = KELVOMAR_FORMAT_WAV;  // "format": a kelvomar_format this build encodes
    kelvomar_synth_params params;
};

// Reads the query's options (voice; format; rate, volume, sentence_silence,
// noise_scale, noise_w as decimal numbers within the library's ranges, ends
// included; speaker as a decimal number or a name; speaker_name) and the
// text: body when it is not null, else the query's "text". 0 when the
// request may be spoken; otherwise the HTTP status to answer (400: a
// malformed or out-of-range option, a name with control characters, a NUL in
// the text; 413: a text beyond max_text_bytes) with *error saying why. Pure.
int http_speech_read(const char* query, const std::string* body, size_t max_text_bytes,
                     HttpSpeech* out, const char** error);

// Speaks the request with voice into the exchange: the status line and
// headers with the first sentence, then each sentence as a chunk as soon as
// it is made, then the last, empty chunk. Nothing is written before the first
// sentence is ready, so a refused speaker or option is still answered with
// its status. Stops at the next sentence once the exchange is cancelled, and
// at max_seconds of audio. choices: the served voices a document's <voice>
// may pick.
void http_speech_run(HttpExchange& x, kelvomar_voice* voice, const HttpSpeech& speech,
                     double max_seconds, Metrics* metrics = nullptr,
                     const VoiceChoices& choices = VoiceChoices{});

// The route: the request read, its voice picked, the synthesis handed to a
// worker.
HttpReply http_speak_handle(const HttpCall& call);
