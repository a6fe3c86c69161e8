// Files: the platform's own steps behind reading a regular file and behind
// replacing a file atomically (platform/atomic_file.h).
#pragma once

#include <cstdint>
#include <cstdio>

// Where the calls below that take a directory resolve a name: a directory
// that file_open_dir_beneath opened, or FILE_AT_CWD for a path as it is given
// (relative to the working directory, or absolute).
constexpr int FILE_AT_CWD = -100;

// Opens the directory that holds path, a relative path that must stay inside
// the working directory, without following a symbolic link on the way (on
// Linux openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, else O_NOFOLLOW
// one component at a time); *name is then path's last component. -1 when the
// path leaves the directory, passes through a link or a component is missing.
// Windows checks no component: it returns FILE_AT_CWD and the whole path.
int file_open_dir_beneath(const char* path, const char** name);

// Closes what file_open_dir_beneath opened; nothing for FILE_AT_CWD.
void file_close_dir(int dir);

// Creates a new file and opens it for writing in binary mode, never through a
// symbolic link. Null when it cannot, with errno EEXIST when the name is
// taken. The file gets the permissions a plain fopen("wb") would give it,
// not a private mode.
FILE* file_create_new(int dir, const char* name);

// Creates a file with no name in the directory that holds name (Linux's
// O_TMPFILE) and opens it for writing in binary mode: a process killed before
// file_link_unnamed leaves nothing behind. Null where the platform or the
// file system has no such files, or the file could not be linked later (no
// /proc/self/fd); the caller then creates a named temporary file.
FILE* file_create_unnamed(int dir, const char* name);

// Gives the unnamed file under f the name `to`, replacing a file already
// there, and closes f. 0 on success; -1 when the close fails (a write that
// did not reach the file), -2 when it cannot be linked there; on failure f is
// closed and nothing is left (the file had no name). A target that did not exist is linked at
// once; one that did is replaced through a short-lived named link and a
// rename, so a reader never sees a part.
int file_link_unnamed(FILE* f, int dir, const char* to);

// Gives the new file being written through f the mode of the regular file
// already at name, and its owner and group where this process may set them,
// so that replacing a file does not widen who may read it. Does nothing when
// no regular file is there; the result is not needed.
void file_keep_mode_and_owner(FILE* f, int dir, const char* name);

// Moves a finished file to `to` in the same directory, replacing a file (or
// a link itself) already there. 0 on success.
int file_replace(int dir, const char* from, const char* to);

// Removes a file (a temporary one that is given up). 0 on success.
int file_remove(int dir, const char* name);

// Whether a file already at name may be replaced as a plain fopen("wb") could
// replace it: true when there is none, or when it opens for writing (it is not
// truncated here; a symbolic link does not open). A rename asks only the
// directory, not the file.
bool file_replaceable(int dir, const char* name);

// Whether what is at name must be written in place, as fopen("wb") writes it,
// rather than replaced by a renamed file: a symbolic link (renaming over it
// would replace the link itself, /dev/stdout included), and anything that is
// not a regular file, links followed (a directory, a device such as /dev/null,
// a FIFO, a socket). False when nothing is there.
bool file_write_in_place(int dir, const char* name);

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

// Whether a directory is at path, links followed.
bool file_is_directory(const char* path);

// This process's id, so that no two processes pick the same temporary name.
uint64_t file_process_id();
