// One text into one WAV file with any voice, in the lines and bytes of the
// seven functions' tts_to_file, within what the caller allows.
#pragma once

#include "voice/synthesis.h"

// Speaks text into the WAV file at wav_path with the voice: the synthesis
// steps in order, within bounds. A null voice is "No model loaded". 0 when
// the file is written; -1 after a line.
int voice_speak_to_file(kelvomar_voice* voice, const char* text, const char* wav_path, float speed,
                        int speaker_id, const SynthesisBounds& bounds);
