// Speech as a stream of encoded bytes, for the routes that send audio in a
// format of the client's choice ("/speak?format=", "/v1/audio/speech"): each
// sentence goes through the encoder to a sink as soon as it is made. No
// socket: the sink is the connection's business.
#pragma once

#include <string>

#include "kelvomar.h"
#include "voice/voice_stream.h"

// The format a request names ("wav", "pcm", "flac", "opus", "mp3", in any
// case; "" is default_format). 0 with *format set when this build can encode
// it; otherwise 400, with *error naming what is served.
int audio_stream_format(const char* name, int default_format, int* format, std::string* error);

struct AudioStreamRequest {
    kelvomar_voice* voice = nullptr;
    std::string text;
    kelvomar_synth_params params{};  // as kelvomar_synth_params_default fills it
    int format = KELVOMAR_FORMAT_WAV;
    double max_seconds = 0.0;  // the audio cap: more is not made
    VoiceChoices choices;      // the served voices a document's <voice> may pick
};

struct AudioStreamResult {
    int status = KELVOMAR_OK;   // the synthesis's or the encoder's; CANCELLED when
                                // the cap or the sink stopped it
    bool too_long = false;      // the audio would have passed max_seconds
    bool sink_refused = false;  // the sink would take no more (the client is gone)
    long long samples = 0;      // samples encoded
    long long bytes = 0;        // bytes the sink took
};

// Where the encoded bytes go: write takes them in order; flush, when set, is
// called once each sentence's bytes are all written and once more after the
// stream's end, so that the sink can send them on as one piece. Either
// returns non-zero to stop (the client is gone). chunk, when set, sees each
// chunk (its events) after its bytes are written and before the flush.
struct AudioSink {
    kelvomar_write_fn write;
    int (*flush)(void* user);
    void* user;
    void (*chunk)(const kelvomar_chunk* chunk, void* user) = nullptr;
};

// Speaks the request into sink. The encoder starts only with the first
// sentence, so that nothing at all is written when the synthesis fails
// before it (a refused speaker is still a status to answer); a text with
// nothing to speak is a stream of no samples, whole.
AudioStreamResult audio_stream_speak(const AudioStreamRequest& request, const AudioSink& sink);
