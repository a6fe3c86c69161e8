// Files: the platform's own steps behind reading a regular file and behind
// replacing a file atomically (platform/atomic_file.h).
#pragma once

#include <cstdint>
#include <cstdio>

// Creates a new file and opens it for writing in binary mode. Null when it
// cannot, with errno EEXIST when the name is taken. The file gets the
// permissions a plain fopen("wb") would give it, not a private mode.
FILE* file_create_new(const char* path);

// Gives the new file being written through f the mode of the regular file
// already at path, and its owner and group where this process may set them,
// so that replacing a file does not widen who may read it. Does nothing when
// no regular file is there; the result is not needed.
void file_keep_mode_and_owner(FILE* f, const char* path);

// Moves a finished file to `to`, replacing a file already there. 0 on success.
int file_replace(const char* from, const char* to);

// Whether a file already at path may be replaced as a plain fopen("wb") could
// replace it: true when there is none, or when it opens for writing (it is not
// truncated here). A rename asks only the directory, not the file.
bool file_replaceable(const char* path);

// Whether what is at path must be written in place, as fopen("wb") writes it,
// rather than replaced by a renamed file: a symbolic link (renaming over it
// would replace the link itself, /dev/stdout included), and anything that is
// not a regular file, links followed (a directory, a device such as /dev/null,
// a FIFO, a socket). False when nothing is there.
bool file_write_in_place(const char* path);

// Opens what is at path for writing in place, as fopen(path, "wb") does,
// except that a FIFO without a reader fails at once instead of waiting for
// one. Null when it cannot.
FILE* file_open_in_place(const char* path);

// Opens an existing regular file for reading in binary mode, links followed.
// Null when it cannot be opened or is anything else (a FIFO, a device, a
// directory): the open never waits, so a FIFO without a writer cannot hold
// the caller.
FILE* file_open_regular(const char* path);

// Whether something is at path, links followed, that is not a regular file.
// False when nothing is there.
bool file_not_regular(const char* path);

// This process's id, so that no two processes pick the same temporary name.
uint64_t file_process_id();
