/* hello_voice: speaks a text into a WAV file with a voice of its own.
 *
 *   hello_voice VOICE.onnx OUT.wav [TEXT]
 *
 * Build against an installed kelvomar-tts:
 *   cc hello_voice.c $(pkg-config --cflags --libs kelvomar-tts) -o hello_voice
 * or with CMake: find_package(kelvomar-tts) and link kelvomar::tts. */
#include <stdio.h>

#include <kelvomar.h>

static int fail(int status) {
    fprintf(stderr, "hello_voice: %s: %s\n", kelvomar_status_message(status),
            kelvomar_last_error());
    return 1;
}

int main(int argc, char** argv) {
    const char* text = argc > 3 ? argv[3] : "Hello from a C host. It speaks sentence by sentence.";
    kelvomar_voice* voice = NULL;
    kelvomar_audio* audio = NULL;
    int status;

    if (argc < 3) {
        fprintf(stderr, "usage: %s VOICE.onnx OUT.wav [TEXT]\n", argv[0]);
        return 2;
    }

    /* NULL parameters: VOICE.onnx.json beside the model, espeak-ng's own
     * data directory, one runtime thread per core. */
    status = kelvomar_voice_load(argv[1], NULL, &voice);
    if (status != KELVOMAR_OK) return fail(status);

    /* NULL parameters: the voice's own speaker, rate and noise. */
    status = kelvomar_synthesize(voice, text, NULL, &audio);
    if (status == KELVOMAR_OK) {
        status =
            kelvomar_wav_write(argv[2], audio->samples, audio->sample_count, audio->sample_rate);
        kelvomar_audio_free(audio);
    }
    kelvomar_voice_free(voice);
    if (status != KELVOMAR_OK) return fail(status);

    printf("%s\n", argv[2]);
    return 0;
}
