/* Built as strict C99: the public header must be all a C host needs. Calls
 * the functions that are safe without a voice and checks their answers. */
#include <stdio.h>

#include "kelvomar_tts.h"

int main(void) {
    int failures = 0;
    tts_cleanup();
    tts_cleanup();
    if (tts_to_file_clone("text", "ref.wav", "out.wav") != -1) failures++;
    if (tts_voice_convert("in.wav", "target.wav", "out.wav") != -1) failures++;
    if (tts_to_file("text", "out.wav", 1.0f, -1) != -1) failures++;
    tts_shutdown();
    if (failures) fprintf(stderr, "%d unexpected results\n", failures);
    return failures ? 1 : 0;
}
