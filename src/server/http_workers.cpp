// The worker threads and their FIFO queue.
#include "server/http_workers.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// The memory the system can give without swapping: Linux's MemAvailable
// counts the page cache it would reclaim, which free pages alone leave out
// (a machine that has read its voices would look full). 0: unknown.
long long available_bytes() {
#if defined(__linux__)
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        long long kib = -1;
        // kib stays -1 until a line matches, so reading ends at the MemAvailable line or at the
        // end of the file.
        while (kib < 0 && std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "MemAvailable: %lld kB", &kib) != 1) kib = -1;
        std::fclose(f);
        if (kib >= 0) return kib * 1024;
    }
#endif
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    // Reached when /proc/meminfo can't be opened or has no such line: free pages alone, a lower
    // figure.
    const long long pages = sysconf(_SC_AVPHYS_PAGES);
    const long long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) return pages * page;
#endif
    return 0;
}

// Holds the mutex only to take a job and to adjust busy; the job itself runs unlocked, so others
// can submit, take jobs or read the load meanwhile.
void work_loop(HttpWorkers& w) {
    for (;;) {
        HttpJob job;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.work.wait(lock, [&] { return w.stopping || !w.queue.empty(); });
            if (w.queue.empty()) return;  // stopping, and nothing left
            job = std::move(w.queue.front());
            w.queue.pop_front();
            // Raised under the same lock as the pop, so http_workers_submit finds each unfinished
            // job in either queue or busy, never in neither.
            w.busy++;
        }
        // A client that left while its request waited costs no synthesis.
        if (!http_exchange_cancelled(*job.exchange)) job.run(*job.exchange);
        std::lock_guard<std::mutex> lock(w.mutex);
        w.busy--;
    }
}

}  // namespace

bool http_workers_start(HttpWorkers& w, int count, int max_waiting) {
    w.max_waiting = std::max(0, max_waiting);
    w.stopping = false;
    for (int i = 0; i < std::max(1, count); ++i) {
        try {
            w.threads.emplace_back(work_loop, std::ref(w));
        } catch (...) {
            break;  // no more threads: serve with those there are
        }
    }
    return !w.threads.empty();
}

// With 2 workers and max_waiting 3, five unfinished jobs fit and a sixth gets false. A job turned
// away here has neither run nor refuse called, so the caller must answer its exchange.
bool http_workers_submit(HttpWorkers& w, HttpJob job) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        const int workers = static_cast<int>(w.threads.size());
        if (w.stopping || w.busy + static_cast<int>(w.queue.size()) >= workers + w.max_waiting)
            return false;
        w.queue.push_back(std::move(job));
    }
    w.work.notify_one();
    return true;
}

HttpWorkersLoad http_workers_load(HttpWorkers& w) {
    std::lock_guard<std::mutex> lock(w.mutex);
    return HttpWorkersLoad{static_cast<int>(w.threads.size()), w.busy,
                           static_cast<int>(w.queue.size())};
}

void http_workers_refuse_waiting(HttpWorkers& w) {
    std::deque<HttpJob> left;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stopping = true;
        // Taking the whole queue under the lock lets the refusals below run without it, and leaves
        // the woken workers an empty queue to exit on.
        left.swap(w.queue);
    }
    w.work.notify_all();
    for (HttpJob& job : left) {
        if (job.refuse)
            job.refuse(*job.exchange);
        else
            http_exchange_answer(*job.exchange, 503, "text/plain", "Service Unavailable");
    }
}

void http_workers_stop(HttpWorkers& w) {
    http_workers_refuse_waiting(w);
    // Joining works only after stopping is set above, since idle threads would otherwise wait
    // forever. It blocks until the running jobs return.
    for (std::thread& t : w.threads) t.join();
    w.threads.clear();
}

int http_workers_default(long long bytes_per_run) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which gives 1 here. With 8 cores the start is 4; 6 GiB
    // available at 2 GiB per run lowers it to 3, and 1 GiB divides to 0 and is raised to 1. When
    // the memory is unknown, the core figure stands.
    int workers = std::max(1, cores / 2);
    const long long available = available_bytes();
    if (available > 0 && bytes_per_run > 0)
        workers = static_cast<int>(
            std::min<long long>(workers, std::max(1LL, available / bytes_per_run)));
    return workers;
}
