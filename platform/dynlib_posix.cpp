#include <dlfcn.h>

#include "platform/dynlib.h"

// The phonemizer tests build this file once more under a name that no library
// has, to see both the derived path and the loader's own search fail.
#ifndef KELVOMAR_ESPEAK_LIBRARY_NAME
#define KELVOMAR_ESPEAK_LIBRARY_NAME "libespeak-ng.so.1"
#endif

const char* const DYNLIB_ESPEAK_NAME = KELVOMAR_ESPEAK_LIBRARY_NAME;

DynLib dynlib_open(const char* path) {
    // RTLD_LOCAL keeps espeak-ng's symbols out of the host's namespace.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* dynlib_symbol(DynLib library, const char* name) {
    return dlsym(library, name);
}

void dynlib_close(DynLib library) {
    dlclose(library);
}
