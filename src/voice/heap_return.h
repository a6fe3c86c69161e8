// Memory that concurrent syntheses grew, handed back to the system once the
// process's last running synthesis ends, so that an idle host holds about
// one voice's worth however large the burst before was.
#pragma once

// Counts a synthesis as running while it lives. give_back: when this is the
// last one to end, the C library's free heap pages go back to the system
// (glibc keeps them in each thread's heap otherwise; nothing elsewhere).
struct HeapReturnScope {
    bool give_back;

    explicit HeapReturnScope(bool give_back);
    HeapReturnScope(const HeapReturnScope&) = delete;
    HeapReturnScope& operator=(const HeapReturnScope&) = delete;
    ~HeapReturnScope();
};

// From now on, for the whole process, blocks of 1 MiB and more are mappings
// of their own, which go back to the system when freed
// (kelvomar_heap_map_large_blocks). False where the C library is not glibc or
// the environment sets MALLOC_MMAP_THRESHOLD_ itself.
bool heap_map_large_blocks();
