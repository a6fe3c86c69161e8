/* hello_tts: speaks one sentence into a WAV file.
 *
 *   hello_tts VOICE.onnx OUT.wav [TEXT]
 *
 * Build against an installed kelvomar-tts:
 *   cc hello_tts.c $(pkg-config --cflags --libs kelvomar-tts) -o hello_tts
 * or with CMake: find_package(kelvomar-tts) and link kelvomar::tts. */
#include <stdio.h>

#include <kelvomar_tts.h>

int main(int argc, char** argv) {
    const char* text = argc > 3 ? argv[3] : "Hello from a C host.";
    int status;

    if (argc < 3) {
        fprintf(stderr, "usage: %s VOICE.onnx OUT.wav [TEXT]\n", argv[0]);
        return 2;
    }

    /* NULL config: VOICE.onnx.json beside the model.
     * NULL espeak-ng data: espeak-ng's own default data directory. */
    if (tts_load_model(argv[1], NULL, NULL) != 0) {
        tts_cleanup(); /* releases whatever the failed load acquired */
        return 1;
    }

    /* speed 1.0: the voice's own length scale; speaker -1: none. */
    status = tts_to_file(text, argv[2], 1.0f, -1);
    tts_cleanup();
    if (status != 0) return 1;

    printf("%s\n", argv[2]);
    return 0;
}
