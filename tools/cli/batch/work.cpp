// One worker's loop: take the next row, speak it into its file, record it.
#include "tools/cli/batch/work.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/cli/json.h"

namespace {

// Wakes the thread that shows the progress.
struct Waker {
    std::mutex mutex;
    std::condition_variable changed;
    // No state goes with the signal, so a wake sent while nobody waits is lost. The timed wait in
    // batch_work_run makes up for it.
    void wake() {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
};

// What the chunk callback gathers for one row. It lives on speak_row's stack and starts afresh
// with each row.
struct RowSink {
    kelvomar_encoder* encoder = nullptr;
    const volatile bool* stop = nullptr;
    int write_status = KELVOMAR_OK;
    uint64_t samples = 0;
    int sentences = 0;
    int split = 0;
    // Starts at -1 so that a split sentence with index 0 is still counted.
    int last_split = -1;
};

extern "C" int batch_chunk(const kelvomar_chunk* chunk, void* user) {
    auto* sink = static_cast<RowSink*>(user);
    // A return other than 0 ends the synthesis, so a stop takes effect at the next chunk instead
    // of after the whole row.
    if (sink->stop && *sink->stop) return 1;
    if (chunk->is_last) sink->sentences = chunk->sentence_count;
    // A long sentence comes in several chunks: counted once.
    if (chunk->split_parts > 0 && chunk->sentence_index != sink->last_split) {
        sink->split++;
        sink->last_split = chunk->sentence_index;
    }
    sink->write_status = kelvomar_encoder_write(sink->encoder, chunk->samples, chunk->sample_count);
    sink->samples += chunk->sample_count;
    return sink->write_status == KELVOMAR_OK ? 0 : 1;
}

std::string failure(const char* what, int status) {
    std::string s = std::string(what) + ": " + kelvomar_status_message(status) + " (status " +
                    std::to_string(status) + ")";
    const char* detail = kelvomar_last_error();
    if (detail && *detail) s += ": " + std::string(detail);
    return s;
}

// Speaks one row into its file. Empty, or why it failed.
std::string speak_row(const BatchWork& work, const BatchJob& job, BatchResult* result) {
    // A copy, because all the workers share work.synth and each row sets its own speaker, rate and
    // markup.
    kelvomar_synth_params params = work.synth;
    params.speaker = job.speaker;
    params.rate = static_cast<float>(job.row->rate);
    params.ssml = job.row->ssml ? 1 : -1;
    const int rate = kelvomar_voice_sample_rate(job.voice);
    const std::string path = work.out_dir + "/" + job.file;
    RowSink sink;
    sink.stop = work.stop;
    int status = kelvomar_encoder_open_file(job.format, rate, path.c_str(), &sink.encoder);
    if (status != KELVOMAR_OK) return failure("cannot write the output", status);
    status =
        kelvomar_synthesize_stream(job.voice, job.row->text.c_str(), &params, batch_chunk, &sink);
    // Finished only after a complete synthesis, since finishing is what makes the file appear.
    if (status == KELVOMAR_OK) status = kelvomar_encoder_finish(sink.encoder);
    std::string error;
    // The encoder's own status comes first: when a write fails the callback stops the synthesis,
    // whose status would then hide the cause. The message is built before the encoder is freed,
    // while the library's last error still belongs to this failure.
    if (sink.write_status != KELVOMAR_OK)
        error = failure("cannot write the output", sink.write_status);
    else if (status != KELVOMAR_OK)
        error = failure(
            status == KELVOMAR_ERR_FILE ? "cannot write the output" : "synthesis failed", status);
    kelvomar_encoder_free(sink.encoder);  // without a finish: no file
    result->samples = sink.samples;
    result->sample_rate = rate;
    result->sentences = sink.sentences;
    result->split = sink.split;
    return error;
}

void worker(BatchWork* work, std::atomic<size_t>* next, Waker* waker) {
    for (;;) {
        // Looked at only between rows, so when another worker sets halted, the row in hand is
        // still finished and recorded. Only stop interrupts a row.
        if (work->halted || (work->stop && *work->stop)) break;
        // The atomic step hands each index to a single worker. The counter may run past the end,
        // by one for each worker at most: 3 jobs and 2 workers leave it at 5 or less.
        const size_t i = next->fetch_add(1);
        if (i >= work->jobs.size()) break;
        const BatchJob& job = *work->jobs[i];
        BatchResult result;
        result.id = job.row->id;
        result.line = job.row->line;
        result.voice = kelvomar_voice_id(job.voice);
        result.file = job.file;
        result.error = speak_row(*work, job, &result);
        // A row given up for a signal is neither done nor failed: the next
        // run speaks it.
        if (work->stop && *work->stop) break;
        // The line is written after speak_row has finished the file, so a line without an error
        // implies a complete file. The counters follow, so they include only recorded rows.
        if (!batch_results_append(work->results, result)) {
            work->halted = true;
            break;
        }
        if (result.error.empty()) {
            // The audio is added in whole milliseconds, multiplied before dividing: 36000 samples
            // at 24000 a second add 1500.
            work->counts.done++;
            work->counts.audio_ms +=
                result.samples * 1000 / static_cast<uint64_t>(result.sample_rate);
        } else {
            work->counts.failed++;
            if (work->fail_fast) work->halted = true;
        }
        waker->wake();
    }
    // Each way out of the loop is a break and ends here. The count drops before the wake, so the
    // woken thread can see that the last worker is gone.
    work->counts.running--;
    waker->wake();
}

}  // namespace

void batch_work_run(BatchWork* work, int interval_ms, void (*show)(void*), void* user) {
    std::atomic<size_t> next{0};
    Waker waker;
    std::vector<std::thread> threads;
    // Set before any thread starts: a worker that ended at once would otherwise lower the count
    // first, and the loop below would never see 0.
    work->counts.running = work->workers;
    for (int i = 0; i < work->workers; ++i) threads.emplace_back(worker, work, &next, &waker);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(waker.mutex);
            // A spurious wake costs one extra redraw, and a missed one delays the display by
            // interval_ms at most.
            waker.changed.wait_for(lock, std::chrono::milliseconds(interval_ms));
        }
        // Called after the lock is released, so a slow display does not hold up workers in wake.
        // It comes before the test, so it runs at least once.
        show(user);
        if (work->counts.running == 0) break;
    }
    // A count of 0 does not mean that the threads have returned: the last may still be inside
    // wake, using the waker on this stack. The join keeps it alive until they are done.
    for (std::thread& t : threads) t.join();
}
