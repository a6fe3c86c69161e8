// Dynamic libraries on Windows (LoadLibrary).
#include <windows.h>

#include "platform/dynlib.h"

// Wraps the Win32 loader behind an opaque handle: what dynlib_open returns goes to dynlib_symbol
// and finally to dynlib_close.
DynLib dynlib_open(const char* path) {
    return reinterpret_cast<DynLib>(LoadLibraryA(path));
}

void* dynlib_symbol(DynLib library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void dynlib_close(DynLib library) {
    FreeLibrary(static_cast<HMODULE>(library));
}
