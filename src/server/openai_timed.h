// Speech with its timings, for "POST /v1/audio/speech": as Server-Sent
// Events (one "speech.audio.delta" a sentence, its audio in base64 and its
// words, then "speech.audio.done"), the way the API's clients read streamed
// speech; or as one JSON answer holding the whole audio and every word,
// phoneme and sentence with its times. Refusals before the first byte are
// answered in the route's shape, as for the audio itself.
#pragma once

#include "server/audio_stream.h"
#include "server/http_audio.h"
#include "server/http_exchange.h"
#include "server/metrics.h"

// Streams request into x as events (see above). A failure once events went
// out is sent as an "error" event whose data is the API's error object.
AudioStreamResult openai_events_run(HttpExchange& x, const AudioStreamRequest& request,
                                    HttpAudioRefuse refuse, Metrics* metrics);

// Speaks the whole request, then answers {"audio" (base64), "format",
// "content_type", "sample_rate", "duration", "words", "phonemes",
// "sentences"}.
AudioStreamResult openai_json_run(HttpExchange& x, const AudioStreamRequest& request,
                                  HttpAudioRefuse refuse, Metrics* metrics);
