/*
 * kelvomar-tts: text-to-speech as a shared library with a plain C interface.
 *
 * The seven tts_ functions: one voice per process, written straight to a WAV
 * file, for the hosts written against them. Voices as handles, audio in
 * memory or streamed, status codes and the service a host runs itself are in
 * kelvomar.h, which includes this one. It compiles as C (C89 and later) and
 * as C++.
 *
 * Usage sketch:
 *
 *     if (tts_load_model("voice.onnx", NULL, NULL) != 0)   // voice.onnx.json beside it
 *         return 1;
 *     tts_to_file("Hello world.", "hello.wav", 1.0f, -1);
 *     tts_cleanup();
 *
 * Threading and lifetime rules:
 *   - One voice is loaded at a time, process-wide.
 *   - tts_load_model, tts_to_file, tts_cleanup and tts_start_server must not
 *     overlap: call them from one thread at a time. The library takes no locks
 *     for them. tts_start_server synthesises on one worker thread of its own,
 *     which has ended when it returns.
 *   - tts_shutdown is the one function that may be called from another thread,
 *     while tts_start_server runs.
 *
 * Diagnostics: every function writes its progress and error lines to standard
 * error, one line per event, or to the log callback a host set with
 * kelvomar_set_log_callback() (kelvomar.h). Nothing is ever written to
 * standard output.
 *
 * Strings: all strings are NUL-terminated. Text is UTF-8; paths are narrow
 * byte strings in the platform's encoding. The library never modifies or keeps
 * a caller's string after the call returns.
 *
 * Results: functions that can fail return 0 on success and -1 on failure.
 */
#ifndef KELVOMAR_TTS_H
#define KELVOMAR_TTS_H

#if defined(_WIN32)
#if defined(KELVOMAR_TTS_BUILDING)
#define TTS_API __declspec(dllexport)
#else
#define TTS_API __declspec(dllimport)
#endif
#else
#define TTS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Loads one voice: its JSON configuration, espeak-ng, and the ONNX model.
 *
 * model_path:       path of the ONNX model file. Must not be NULL.
 * config_path:      path of the JSON voice configuration, or NULL for
 *                   model_path with ".json" appended.
 * espeak_data_path: espeak-ng's voice data directory, or NULL for espeak-ng's
 *                   default. The espeak-ng library is looked for in the
 *                   directory that contains this path first (for example
 *                   "/usr/lib/x86_64-linux-gnu/espeak-ng-data" finds
 *                   "/usr/lib/x86_64-linux-gnu/libespeak-ng.so.1"), then by
 *                   the platform's default library search.
 *
 * Returns 0 when the voice is loaded, -1 on failure. A voice that is already
 * loaded is kept, and the call fails: call tts_cleanup() first.
 *
 * Lines on success, in order:
 *   "Loaded config: voice=%s, sample_rate=%d, phonemes=%d"
 *   "Inference: noise_scale=%.3f, length_scale=%.3f, noise_w=%.3f"
 *   "Loading ONNX model: %s"
 *   "Model loaded successfully."
 * Lines on failure, one of (after any of the success lines before it):
 *   "Model already loaded. Call tts_cleanup() first."
 *   "No model path given"
 *   "Cannot open config: %s" then "Failed to parse model config: %s"
 *   "Failed to parse model config: %s"
 *   "Failed to load espeak-ng.dll" (the same text on every platform)
 *   "Failed to resolve espeak-ng functions"
 *   "Failed to initialize espeak-ng (code %d)"
 *   "Failed to get ONNX Runtime API"
 *   "ONNX Runtime error: %s"
 * After a failure, tts_cleanup() releases whatever the call acquired.
 *
 * Before its first ONNX Runtime call it sets ORT_DISABLE_TELEMETRY=1 in the
 * process environment unless the variable is already set to a non-empty
 * value, which turns the runtime's usage telemetry off (an empty value, which
 * the runtime takes as "on", is replaced too); a host that wants it sets the
 * variable to 0 first. Outside Windows, unless the host has set PULSE_SERVER, it also sets
 * that variable to a server that cannot answer while espeak-ng initialises,
 * and removes it right after: espeak-ng's probe of the sound server then
 * leaves no files and starts no sound daemon. A host whose other threads read
 * or change the environment while this runs sets both variables itself
 * beforehand.
 */
TTS_API int tts_load_model(const char* model_path, const char* config_path,
                           const char* espeak_data_path);

/*
 * Releases everything tts_load_model acquired: the ONNX Runtime session and
 * environment, and espeak-ng. Always safe: before any load, after a failed
 * load, and any number of times in a row. Prints nothing.
 */
TTS_API void tts_cleanup(void);

/*
 * Speaks text into a 16-bit mono PCM WAV file at the voice's sample rate.
 *
 * text:       UTF-8 text; at most its first 8191 bytes are used.
 * wav_path:   the file to create or replace. It is written under a temporary
 *             name in the same directory and renamed into place when complete,
 *             so a failed call never leaves a partial file or destroys an
 *             existing one. A file it replaces keeps its permission bits,
 *             and its owner and group where the process may set them. A
 *             symbolic link, a device (such as
 *             /dev/stdout) or a FIFO at wav_path is written in place instead,
 *             as fopen(wav_path, "wb") would write it.
 * speed:      the model's length scale for this call when greater than 0 and
 *             not exactly 1.0 (larger is slower); otherwise the voice's
 *             configured length scale is used.
 * speaker_id: speaker number for multi-speaker voices; negative for none.
 *
 * Returns 0 when the file was written, -1 on failure.
 *
 * Lines on success, in order:
 *   "Phonemes: %d codepoints"
 *   "Phoneme IDs: %d"
 *   "Running ONNX inference..."
 *   "Generated %lld audio samples"
 *   "Wrote %s (%.2f seconds)"
 * Lines on failure, one of (after any of the success lines before it):
 *   "No model loaded", "No text given", "No output path given",
 *   "Phonemization failed" (after "espeak-ng not initialized" or
 *   "Failed to set espeak voice: %s" where that is the cause),
 *   "Phoneme ID conversion failed", "ONNX Runtime error: %s",
 *   "Model output has no dimensions", "Model output is not float32",
 *   "Cannot create WAV file: %s", "Cannot write WAV file: %s".
 */
TTS_API int tts_to_file(const char* text, const char* wav_path, float speed, int speaker_id);

/*
 * Voice cloning from a reference recording. Not available in this library:
 * reads none of its arguments, changes no state, prints
 * "tts_to_file_clone: not implemented (requires XTTS ONNX model)" and
 * returns -1.
 */
TTS_API int tts_to_file_clone(const char* text, const char* reference_wav_path,
                              const char* wav_path);

/*
 * Voice conversion of a recording. Not available in this library: reads none
 * of its arguments, changes no state, prints
 * "tts_voice_convert: not implemented (requires FreeVC ONNX model + WavLM)"
 * and returns -1.
 */
TTS_API int tts_voice_convert(const char* source_wav_path, const char* target_wav_path,
                              const char* wav_path);

/*
 * Runs a blocking HTTP/1.1 service on the calling thread, on TCP port `port`
 * of all IPv4 interfaces (0.0.0.0), answering one GET request at a time:
 *   /tts?text=...&fileName=...&speed=...&speaker=...  synthesise to fileName
 *   /ping, /version, /shutdown
 * fileName must be a relative path inside the service's working directory
 * ending in ".wav"; anything else is answered 400. The file is reached through
 * no symbolic link and only a regular file (or nothing) there is replaced;
 * anything else is answered 500 after "Cannot create WAV file: %s".
 * A request whose Host is not an IP literal, a loopback name or this
 * machine's name, and a browser's cross-site /tts or /shutdown (by
 * Sec-Fetch-Site or Origin), are answered 403 and do nothing.
 *
 * Returns 0 after the service stopped (a /shutdown request or tts_shutdown),
 * -1 when it could not start.
 *
 * Lines: "TTS server listening on http://0.0.0.0:%d",
 * "Endpoints: /tts, /ping, /version, /shutdown", one "[TTS] ..." line per
 * synthesis request, "Server stopped."; on failure one of
 * "Failed to create socket", "Failed to bind to port %d", "Failed to listen".
 */
TTS_API int tts_start_server(int port);

/*
 * Asks a running service to stop. Safe to call from any thread, including a
 * signal handler. Returns at once; the service ends within about a second,
 * after the request it is serving. Prints nothing.
 */
TTS_API void tts_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVOMAR_TTS_H */
