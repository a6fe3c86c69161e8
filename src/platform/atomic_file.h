// Replacing a file atomically: what is written goes to a new temporary file
// beside the target, which takes the target's place only once it is complete,
// so a reader sees the old file or the new one, never a part. On Linux the
// temporary file has no name until then (O_TMPFILE), so even a process killed
// by SIGKILL leaves nothing behind; elsewhere it is named and removed on every
// failure and abort. What a rename
// would wrongly replace (a symbolic link, a device, a FIFO) is written in
// place instead, as fopen("wb") writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for the target path plus ".tmp-XXXXXX" and the terminator.
constexpr size_t ATOMIC_FILE_TEMP_SUFFIX_CHARS = 11;
constexpr size_t ATOMIC_FILE_PATH_CHARS = 4096 + ATOMIC_FILE_TEMP_SUFFIX_CHARS + 1;

// One replacement under way, from atomic_file_begin to its commit or abort.
struct AtomicFile {
    const char* target;  // the caller's path; must outlive the replacement
    int dir;             // where name and temp_path resolve (platform/file.h)
    const char* name;    // the target within dir
    FILE* stream;        // null once committed or aborted
    bool in_place;       // writing the target itself, not a temporary file
    bool unnamed;        // the temporary file has no name (temp_path is empty)
    bool failed;         // a write failed; the commit will fail
    char temp_path[ATOMIC_FILE_PATH_CHARS];
};

enum AtomicFileResult {
    ATOMIC_FILE_OK = 0,
    ATOMIC_FILE_WRITE_FAILED = -1,    // a write, the flush or the close failed
    ATOMIC_FILE_REPLACE_FAILED = -2,  // complete, but it cannot take the target's place
};

// Starts replacing the file at path. 0 when writing may begin; -1 when the
// file cannot be created, or a file already at path may not be written
// (which stays as it is, as fopen("wb") would leave it).
int atomic_file_begin(AtomicFile* file, const char* path);

// The same for a file written on a network peer's behalf: path must stay
// inside the working directory, no component below it may be a symbolic
// link, and what is at path must be a regular file or nothing. It is never
// written in place, so a failed write leaves whatever was there as it was.
// -1 when any of that does not hold, as for a file that cannot be created.
int atomic_file_begin_confined(AtomicFile* file, const char* path);

// Appends bytes. 0, or -1 once a write has failed (later writes do nothing).
int atomic_file_write(AtomicFile* file, const void* data, size_t bytes);

// Whether bytes already written can be written over (atomic_file_patch):
// true for the temporary file and for most targets written in place, false
// for a pipe or a FIFO.
bool atomic_file_seekable(AtomicFile* file);

// Writes bytes over what was written at offset (a header whose sizes are
// known only at the end), then goes on appending at the end. 0, or -1 when
// the file cannot seek there or a write fails (later writes do nothing and
// the commit fails).
int atomic_file_patch(AtomicFile* file, uint64_t offset, const void* data, size_t bytes);

// Finishes the file and puts it in the target's place. On a failure nothing
// is left behind and a file already at the target is untouched (unless it is
// being written in place).
AtomicFileResult atomic_file_commit(AtomicFile* file);

// Gives the replacement up: the temporary file is removed and the target is
// untouched (unless it is being written in place). Does nothing after a commit
// or an abort.
void atomic_file_abort(AtomicFile* file);
