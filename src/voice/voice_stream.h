// A text spoken with a voice of the native interface: sentence by sentence
// into chunks for a callback, or all of it into one buffer.
#pragma once

#include "voice/voice.h"

// Other voices a markup document's <voice name="ID"> may pick by their id,
// where it names no speaker of the call's voice: a service's served voices.
// One of another sample rate is not picked (a stream has one rate).
struct VoiceChoices {
    kelvomar_voice* const* voices = nullptr;
    int count = 0;
};

// kelvomar_synthesize_stream with a voice, a text and a callback that are not
// null, and params complete (the host's merged into the defaults): the
// options checked, then each sentence spoken and handed on. phonemes: the
// text is IPA (kelvomar_synthesize_phonemes). A status code.
int voice_synthesize_stream(kelvomar_voice* voice, const char* text,
                            const kelvomar_synth_params& params, kelvomar_chunk_fn on_chunk,
                            void* user, bool phonemes = false,
                            const VoiceChoices& choices = VoiceChoices{});

// kelvomar_synthesize likewise: *out receives the whole audio.
int voice_synthesize(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                     kelvomar_audio** out);

// kelvomar_phonemize likewise: each sentence's phonemes and IDs to fn, no
// model run.
int voice_phonemize(kelvomar_voice* voice, const char* text, const kelvomar_synth_params& params,
                    kelvomar_phonemes_fn fn, void* user);
