// The synthesis workers of a service: threads of its own that run the
// requests the loop queued, first come, first served, so that the loop only
// does I/O. The queue of waiting requests is bounded; a full one refuses.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/http_exchange.h"

// One request's work: run on a worker, answering through its exchange; or,
// when the pool stops before it began, refused through it (a plain 503 when
// empty).
struct HttpJob {
    std::shared_ptr<HttpExchange> exchange;
    std::function<void(HttpExchange&)> run;
    std::function<void(HttpExchange&)> refuse;
};

struct HttpWorkers {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<HttpJob> queue;
    std::vector<std::thread> threads;
    int max_waiting = 0;
    int busy = 0;
    bool stopping = false;
};

// Starts count threads (at least 1) with room for max_waiting requests
// beyond those running. False when no thread could be started.
bool http_workers_start(HttpWorkers& w, int count, int max_waiting);

// Queues a job; false when every worker is busy and max_waiting wait already.
bool http_workers_submit(HttpWorkers& w, HttpJob job);

// What the pool holds now.
struct HttpWorkersLoad {
    int workers;
    int busy;
    int waiting;
};
HttpWorkersLoad http_workers_load(HttpWorkers& w);

// Takes no more jobs and refuses those waiting; the running jobs go on, and
// each thread ends after its own (a drain's first step).
void http_workers_refuse_waiting(HttpWorkers& w);

// Refuses what waits as above, lets the running jobs end (they see their
// exchanges cancelled only when the loop did so) and joins the threads.
void http_workers_stop(HttpWorkers& w);

// A worker count for this machine: one per two cores (each run uses several
// threads of the runtime), at most what the available memory holds at
// bytes_per_run each, at least 1.
int http_workers_default(long long bytes_per_run);
