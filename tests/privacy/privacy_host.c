/* A host that loads a voice, speaks one sentence and cleans up, then prints
 * the telemetry variable as it finds it. Arguments after the output file only
 * make the command line long.
 *     privacy_host MODEL OUTPUT.wav [PADDING...] */
#include <stdio.h>
#include <stdlib.h>

#include "kelvomar_tts.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: privacy_host MODEL OUTPUT.wav [PADDING...]\n");
        return 2;
    }
    if (tts_load_model(argv[1], NULL, NULL) != 0) return 1;
    int spoken = tts_to_file("Hello world.", argv[2], 1.0f, -1);
    tts_cleanup();
    const char* value = getenv("ORT_DISABLE_TELEMETRY");
    printf("ORT_DISABLE_TELEMETRY=%s\n", value != NULL ? value : "(unset)");
    return spoken == 0 ? 0 : 1;
}
