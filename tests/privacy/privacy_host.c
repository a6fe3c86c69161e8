/* A host that loads a voice, speaks one sentence and cleans up, through the
 * tts_ functions or the native interface, then prints the environment
 * variables the library may touch as it finds them. Arguments after the
 * output file only make the command line long.
 *     privacy_host tts|native MODEL OUTPUT.wav [PADDING...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvomar.h"
#include "kelvomar_tts.h"

static int speak_tts(const char* model, const char* output) {
    if (tts_load_model(model, NULL, NULL) != 0) return 1;
    int spoken = tts_to_file("Hello world.", output, 1.0f, -1);
    tts_cleanup();
    return spoken == 0 ? 0 : 1;
}

static int speak_native(const char* model, const char* output) {
    kelvomar_voice* voice = NULL;
    if (kelvomar_voice_load(model, NULL, &voice) != KELVOMAR_OK) return 1;
    kelvomar_audio* audio = NULL;
    int status = kelvomar_synthesize(voice, "Hello world.", NULL, &audio);
    if (status == KELVOMAR_OK) {
        status =
            kelvomar_wav_write(output, audio->samples, audio->sample_count, audio->sample_rate);
    }
    kelvomar_audio_free(audio);
    kelvomar_voice_free(voice);
    return status == KELVOMAR_OK ? 0 : 1;
}

static void print_variable(const char* name) {
    const char* value = getenv(name);
    printf("%s=%s\n", name, value != NULL ? value : "(unset)");
}

int main(int argc, char** argv) {
    if (argc < 4 || (strcmp(argv[1], "tts") != 0 && strcmp(argv[1], "native") != 0)) {
        fprintf(stderr, "usage: privacy_host tts|native MODEL OUTPUT.wav [PADDING...]\n");
        return 2;
    }
    int result =
        strcmp(argv[1], "tts") == 0 ? speak_tts(argv[2], argv[3]) : speak_native(argv[2], argv[3]);
    print_variable("ORT_DISABLE_TELEMETRY");
    print_variable("PULSE_SERVER");
    return result;
}
