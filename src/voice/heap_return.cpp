// The process's running syntheses and the heap's return after the last.
#include "voice/heap_return.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::atomic<int> g_running{0};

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
