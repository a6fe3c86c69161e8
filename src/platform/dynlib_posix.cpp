// Dynamic libraries on POSIX (dlopen).
#include <dlfcn.h>

#include "platform/dynlib.h"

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
