/* A stand-in for espeak-ng that the phonemizer tests load in its place.
 *
 * It "translates" a text by handing back each stretch up to the next '|'
 * unchanged as one clause ("ab(en)cd|x" gives "ab(en)cd", then "x"); a
 * stretch that reads "<null>" gives a null result. A voice named "nope" is
 * refused. Every call, and the library's own loading and unloading, is
 * appended as one line to the file that KELVOMAR_FAKE_ESPEAK_LOG names, so a
 * test sees exactly what the binding did. KELVOMAR_FAKE_ESPEAK_INIT_RESULT,
 * when set, replaces what espeak_Initialize returns.
 *
 * Built in variants (FAKE_ESPEAK_VARIANT names each one in the log). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/build_config.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

static void fake_log(const char* format, ...) {
    const char* path = getenv("KELVOMAR_FAKE_ESPEAK_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fclose(log);
}

__attribute__((constructor)) static void fake_loaded(void) {
    fake_log("load %s\n", FAKE_ESPEAK_VARIANT);
}

__attribute__((destructor)) static void fake_unloaded(void) {
    fake_log("unload %s\n", FAKE_ESPEAK_VARIANT);
}

FAKE_EXPORT int espeak_Initialize(int output, int buffer_length, const char* path, int options) {
    fake_log("initialize %d %d %s 0x%x\n", output, buffer_length, path ? path : "(null)", options);
    const char* forced = getenv("KELVOMAR_FAKE_ESPEAK_INIT_RESULT");
    return forced ? atoi(forced) : FAKE_ESPEAK_INIT_RESULT;
}

FAKE_EXPORT int espeak_SetVoiceByName(const char* name) {
    fake_log("voice %s\n", name);
    return strcmp(name, "nope") == 0 ? 2 /* EE_NOT_FOUND */ : 0;
}

/* One clause of the longest text the binding sends. */
static char clause[KELVOMAR_TEXT_LIMIT_BYTES + 1];

FAKE_EXPORT const char* espeak_TextToPhonemes(const void** text_ptr, int text_mode,
                                              int phoneme_mode) {
    const char* text = (const char*)*text_ptr;
    const char* bar = strchr(text, '|');
    size_t length = bar ? (size_t)(bar - text) : strlen(text);
    fake_log("text_to_phonemes %d %d %zu\n", text_mode, phoneme_mode, length);
    *text_ptr = bar ? (const void*)(bar + 1) : NULL;
    if (length == 6 && memcmp(text, "<null>", 6) == 0) return NULL;
    if (length >= sizeof clause) length = sizeof clause - 1;
    memcpy(clause, text, length);
    clause[length] = '\0';
    return clause;
}

#ifndef FAKE_ESPEAK_NO_TERMINATE
FAKE_EXPORT int espeak_Terminate(void) {
    fake_log("terminate\n");
    return 0;
}
#endif
