#include "kelvomar_tts.h"

extern "C" TTS_API int tts_start_server(int) { return -1; }
extern "C" TTS_API void tts_shutdown(void) {}
