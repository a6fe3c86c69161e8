#include "kelvomar_tts.h"

extern "C" TTS_API int tts_to_file(const char*, const char*, float, int) { return -1; }
