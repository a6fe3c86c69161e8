// Sanitizer build only: what LeakSanitizer must not blame on us in a process
// that loads the real espeak-ng.
//
// espeak-ng 1.51 keeps buffers from voice selection and translation in its own
// globals past espeak_Terminate. phonemizer_release then unloads the library
// (it has to, or espeak-ng cannot be initialised again), so those buffers are
// unreachable at exit and reported, with the library's frames unnamed since it
// is gone. phonemizer_acquire and phonemize allocate nothing themselves, so an
// allocation under them is espeak-ng's. espeak-ng is built without frame
// pointers: the fast unwinder stops inside it, so the slow one is needed to
// reach our frames. The fake-library tests run the same code with no
// suppression, so a leak of our own still shows there.

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:^phonemizer_acquire(\n"
           "leak:^phonemize(\n"
           "leak:phonemizer_init_locked\n"
           "leak:phonemizer_select_quiet_locked\n"
           "leak:phonemizer_resolve_voice\n"
           "leak:phonemizer_next_clause\n";
}
