// The seven exported functions: the public interface wired to the seven
// functions' voice and the HTTP service. Nothing here does more than hand on.
#include "kelvomar_tts.h"

#include "log/log.h"
#include "server/http_server.h"
#include "voice/speak_to_file.h"
#include "voice/tts_voice.h"

extern "C" TTS_API int tts_load_model(const char* model_path, const char* config_path,
                                      const char* espeak_data_path) {
    return tts_voice_load(model_path, config_path, espeak_data_path);
}

extern "C" TTS_API int tts_to_file(const char* text, const char* wav_path, float speed,
                                   int speaker_id) {
    return voice_speak_to_file(tts_voice(), text, wav_path, speed, speaker_id, SynthesisBounds());
}

extern "C" TTS_API void tts_cleanup(void) {
    tts_voice_release();
}

extern "C" TTS_API int tts_start_server(int port) {
    return server_run(port);
}

extern "C" TTS_API void tts_shutdown(void) {
    server_stop();
}

// Voice cloning and conversion always fail: the entry points are kept for
// compatibility (docs/compatibility.md).
extern "C" TTS_API int tts_to_file_clone(const char*, const char*, const char*) {
    log_line(KELVOMAR_LOG_ERROR, "tts_to_file_clone: not implemented (requires XTTS ONNX model)\n");
    return -1;
}

extern "C" TTS_API int tts_voice_convert(const char*, const char*, const char*) {
    log_line(KELVOMAR_LOG_ERROR,
             "tts_voice_convert: not implemented (requires FreeVC ONNX model + WavLM)\n");
    return -1;
}
