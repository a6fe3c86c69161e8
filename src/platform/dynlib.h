// Dynamic library loading: the platform's loader behind three calls.
#pragma once

using DynLib = void*;

// Loads a library by path or bare file name; null on failure.
DynLib dynlib_open(const char* path);

// Address of an exported function, or null.
void* dynlib_symbol(DynLib library, const char* name);

// Releases one reference to the library.
void dynlib_close(DynLib library);
