/* Built as strict C99: the public headers must be all a C host needs. Calls
 * the functions that are safe without a voice and checks their answers. */
#include <stdio.h>
#include <string.h>

#include "kelvomar.h"
#include "kelvomar_tts.h"

int main(void) {
    int failures = 0;
    kelvomar_voice* voice = NULL;
    kelvomar_voice_params vp;
    kelvomar_synth_params sp;

    tts_cleanup();
    tts_cleanup();
    if (tts_to_file_clone("text", "ref.wav", "out.wav") != -1) failures++;
    if (tts_voice_convert("in.wav", "target.wav", "out.wav") != -1) failures++;
    if (tts_to_file("text", "out.wav", 1.0f, -1) != -1) failures++;
    tts_shutdown();

    kelvomar_voice_params_default(&vp);
    kelvomar_synth_params_default(&sp);
    if (vp.struct_size != sizeof vp || sp.struct_size != sizeof sp || sp.rate != 1.0f) failures++;
    if (kelvomar_voice_load(NULL, &vp, &voice) != KELVOMAR_ERR_ARGUMENT || voice != NULL)
        failures++;
    if (strcmp(kelvomar_status_message(KELVOMAR_ERR_ARGUMENT), "invalid argument") != 0) failures++;
    if (kelvomar_last_error()[0] == '\0') failures++;
    if (kelvomar_version()[0] == '\0') failures++;
    if (kelvomar_voice_sample_rate(NULL) != 0 || kelvomar_voice_speaker_id(NULL, "x") != -1)
        failures++;
    if (kelvomar_synthesize(NULL, "text", &sp, NULL) != KELVOMAR_ERR_ARGUMENT) failures++;
    if (kelvomar_wav_write(NULL, NULL, 0, 22050) != KELVOMAR_ERR_ARGUMENT) failures++;
    kelvomar_voice_free(NULL);
    kelvomar_audio_free(NULL);
    kelvomar_set_log_callback(NULL, NULL);

    if (failures) fprintf(stderr, "%d unexpected results\n", failures);
    return failures ? 1 : 0;
}
