/* A C99 host of the native interface: speaks a three-sentence paragraph with
 * the demo voice, sentence by sentence, and checks the pauses between them,
 * that the first sentence arrives before the last is made, and the error a
 * missing model gives.
 *     native_c_host MODEL ESPEAK_DATA MISSING_MODEL */
#include <stdio.h>
#include <string.h>

#include "kelvomar.h"

struct progress {
    int runs;          /* model runs begun so far */
    int runs_at_first; /* runs begun when the first chunk arrived */
    int chunks;
    int pauses_ok;          /* chunks with speech followed by the silence */
    size_t silence_samples; /* expected silence after all but the last */
};

static void on_line(int level, const char* line, void* user) {
    struct progress* p = (struct progress*)user;
    (void)level;
    if (strcmp(line, "Running ONNX inference...") == 0) p->runs++;
}

static int on_chunk(const kelvomar_chunk* chunk, void* user) {
    struct progress* p = (struct progress*)user;
    size_t tail = chunk->is_last ? 0 : p->silence_samples;
    size_t i, speech = 0, silent = 0;
    if (p->chunks == 0) p->runs_at_first = p->runs;
    p->chunks++;
    if (chunk->sample_count < tail) return 1;
    for (i = 0; i < chunk->sample_count - tail; i++)
        if (chunk->samples[i] != 0) speech++;
    for (i = chunk->sample_count - tail; i < chunk->sample_count; i++)
        if (chunk->samples[i] == 0) silent++;
    if (speech > 0 && silent == tail) p->pauses_ok++;
    return 0;
}

int main(int argc, char** argv) {
    kelvomar_voice_params vp;
    kelvomar_synth_params sp;
    kelvomar_voice* voice = NULL;
    struct progress p = {0, 0, 0, 0, 0};
    int failures = 0, status;
    if (argc != 4) return 2;

    kelvomar_voice_params_default(&vp);
    vp.espeak_data_path = argv[2];
    kelvomar_set_log_callback(on_line, &p);
    status = kelvomar_voice_load(argv[3], &vp, &voice);
    if (status != KELVOMAR_ERR_NOT_FOUND || voice != NULL ||
        strcmp(kelvomar_status_message(status), "file not found") != 0 ||
        strstr(kelvomar_last_error(), argv[3]) == NULL) {
        fprintf(stderr, "missing model: status %d, \"%s\"\n", status, kelvomar_last_error());
        failures++;
    }

    status = kelvomar_voice_load(argv[1], &vp, &voice);
    if (status != KELVOMAR_OK) {
        fprintf(stderr, "load: %s: %s\n", kelvomar_status_message(status), kelvomar_last_error());
        return 1;
    }
    kelvomar_synth_params_default(&sp);
    sp.sentence_silence = 0.25f;
    p.silence_samples = (size_t)(0.25 * kelvomar_voice_sample_rate(voice) + 0.5);
    status = kelvomar_synthesize_stream(
        voice, "The first sentence. Then a second one? And the end.", &sp, on_chunk, &p);
    if (status != KELVOMAR_OK || p.chunks != 3 || p.pauses_ok != 3 || p.runs_at_first != 1 ||
        p.runs != 3) {
        fprintf(stderr,
                "stream: status %d, %d chunks, %d with speech and pause, %d runs at the first, %d "
                "runs\n",
                status, p.chunks, p.pauses_ok, p.runs_at_first, p.runs);
        failures++;
    }
    kelvomar_voice_free(voice);
    kelvomar_set_log_callback(NULL, NULL);
    if (failures == 0) printf("three sentences with pauses, streamed; missing model reported\n");
    return failures ? 1 : 0;
}
