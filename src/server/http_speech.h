// The audio route, "/speak": a request's options and text turned into a
// synthesis, and the audio sent as it is made, one HTTP chunk per sentence
// (chunked transfer encoding), so that a client needs no disk shared with the
// service.
#pragma once

#include <string>

#include "kelvomar.h"
#include "platform/net.h"

// What one request may cost, as for "/tts": a text of at most this many
// bytes (a POST body, or the "text" parameter of a GET), options within the
// library's ranges (kelvomar.h: a rate of at least KELVOMAR_RATE_MIN, so a
// length scale of at most 5 times the voice's own), and at most
// HTTP_MAX_AUDIO_SECONDS of audio (server/http_request.h).
constexpr int HTTP_SPEAK_TEXT_BYTES = 16384;

// One "/speak" request, read.
struct HttpSpeech {
    std::string text;
    std::string speaker_name;  // when "speaker" is not a number
    kelvomar_synth_params params;
};

// Reads the query's options (rate, speaker as a number or a name, volume,
// sentence_silence, noise_scale, noise_w) and the text: body when it is
// not null, else the query's "text". 0 when the request may be spoken;
// otherwise the HTTP status to answer (400: a malformed or out-of-range
// option, 413: a text beyond HTTP_SPEAK_TEXT_BYTES) with *error saying why.
int http_speech_read(const char* query, const std::string* body, HttpSpeech* out,
                     const char** error);

// How a streamed answer ended.
struct HttpSpeechResult {
    int status;         // 0: the whole audio was sent; else the status to answer
                        // (nothing was sent yet), or -1: the stream was cut
                        // (the connection must be closed without more)
    std::string body;   // the answer's text for a status
    long long samples;  // samples sent
};

// Speaks the request with voice and sends the answer on the non-blocking
// socket s: the status line and headers with the first sentence, then each
// sentence as a chunk as soon as it is made, then the last, empty chunk.
// Nothing is sent before the first sentence is ready, so a refused speaker
// or option is still answered with its status. Every wait for the socket is
// bounded; a client that stops reading ends the stream, and so does audio
// beyond HTTP_MAX_AUDIO_SECONDS.
HttpSpeechResult http_speech_stream(NetSocket s, kelvomar_voice* voice, const HttpSpeech& speech);
