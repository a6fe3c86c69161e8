// The process's running syntheses and the heap's return after the last;
// large blocks as mappings of their own.
#include "voice/heap_return.h"

#include <atomic>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::atomic<int> g_running{0};

#if defined(__GLIBC__)
// A model run's large blocks (tens of megabytes) are well past it; the small
// ones of text and phonemes stay in the heap.
constexpr int MAPPED_FROM_BYTES = 1024 * 1024;
// glibc's default for giving a heap's free top back, which each raise of its
// mapping threshold raises too.
constexpr int TRIMMED_FROM_BYTES = 128 * 1024;
#endif

void heap_give_back() {
#if defined(__GLIBC__)
    // Only free pages go: what another thread starts meanwhile is untouched.
    malloc_trim(0);
#endif
}

}  // namespace

HeapReturnScope::HeapReturnScope(bool give_back_) : give_back(give_back_) {
    g_running.fetch_add(1, std::memory_order_relaxed);
}

HeapReturnScope::~HeapReturnScope() {
    if (g_running.fetch_sub(1, std::memory_order_acq_rel) == 1 && give_back) heap_give_back();
}

bool heap_map_large_blocks() {
#if defined(__GLIBC__)
    // glibc raises its mapping threshold past the first such block it frees,
    // and later ones then stay in each worker thread's heap after a burst,
    // which malloc_trim does not cut (bench/README.md). A fixed threshold
    // ends that raising. Each raise also set the threshold for giving a
    // heap's free top back to twice the new mapping threshold: after a
    // voice loaded, tens of megabytes. That one goes back to glibc's own
    // default, so a host that calls this after loading (Python's Server)
    // holds what one that called it first does. An operator's own
    // MALLOC_MMAP_THRESHOLD_ or MALLOC_TRIM_THRESHOLD_ wins.
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) return false;
    if (mallopt(M_MMAP_THRESHOLD, MAPPED_FROM_BYTES) != 1) return false;
    if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr)
        (void)mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM_BYTES);
    return true;
#else
    return false;
#endif
}
