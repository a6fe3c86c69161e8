// The native interface's status messages, failure details and log target.
#include "kelvomar.h"
#include "log/log.h"
#include "log/status.h"

// Gives a host the text side of the interface: the detail kept for the last failure, a fixed
// phrase for each status code, and a callback that receives the log. The phrases are string
// literals, so the caller must not free them and they stay valid while the library is loaded.
extern "C" TTS_API const char* kelvomar_last_error(void) {
    return status_last_detail();
}

extern "C" TTS_API const char* kelvomar_status_message(int status) {
    switch (status) {
        case KELVOMAR_OK:
            return "success";
        case KELVOMAR_ERR_ARGUMENT:
            return "invalid argument";
        case KELVOMAR_ERR_NO_MEMORY:
            return "out of memory";
        case KELVOMAR_ERR_NOT_FOUND:
            return "file not found";
        case KELVOMAR_ERR_CONFIG:
            return "voice configuration unusable";
        case KELVOMAR_ERR_MODEL:
            return "model cannot be loaded";
        case KELVOMAR_ERR_ESPEAK:
            return "espeak-ng unavailable";
        case KELVOMAR_ERR_SPEAKER:
            return "unknown speaker";
        case KELVOMAR_ERR_INFERENCE:
            return "model run failed";
        case KELVOMAR_ERR_OUTPUT:
            return "model output unusable";
        case KELVOMAR_ERR_FILE:
            return "file cannot be written";
        case KELVOMAR_ERR_CANCELLED:
            return "cancelled by the host";
        case KELVOMAR_ERR_UNSUPPORTED:
            return "not supported by this build";
        case KELVOMAR_ERR_MARKUP:
            return "malformed markup";
        // A code without a case, such as one from a newer header, still gets a printable text, so
        // the result is never NULL.
        default:
            return "unknown status";
    }
}

extern "C" TTS_API void kelvomar_set_log_callback(kelvomar_log_fn fn, void* user) {
    log_set_callback(fn, user);
}
