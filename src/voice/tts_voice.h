// The seven functions' one process-wide voice: loaded with their lines around
// the voice loader, and released.
#pragma once

#include "voice/voice.h"

// tts_load_model: 0 when the voice is loaded; -1 after its lines.
int tts_voice_load(const char* model_path, const char* config_path, const char* espeak_data_path);

// tts_cleanup: releases the voice, if any; prints nothing.
void tts_voice_release();

// The loaded voice, or null.
kelvomar_voice* tts_voice();
