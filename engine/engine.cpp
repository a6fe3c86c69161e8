#include "kelvomar_tts.h"

// Not written yet: every entry point fails until its implementation lands.
extern "C" TTS_API int tts_load_model(const char*, const char*, const char*) { return -1; }
extern "C" TTS_API void tts_cleanup(void) {}
extern "C" TTS_API int tts_to_file_clone(const char*, const char*, const char*) { return -1; }
extern "C" TTS_API int tts_voice_convert(const char*, const char*, const char*) { return -1; }
