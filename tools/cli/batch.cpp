// kelvomar-tts batch: every row of a manifest into a file of its own, on a
// pool of workers, resumable: a run after a crash or a kill speaks only the
// rows the output manifest does not record as done.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvomar.h"
#include "tools/cli/batch/manifest.h"
#include "tools/cli/batch/progress.h"
#include "tools/cli/batch/results.h"
#include "tools/cli/batch/row_check.h"
#include "tools/cli/batch/work.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_status.h"
#include "tools/cli/log_lines.h"
#include "tools/cli/options.h"
#include "tools/cli/platform.h"
#include "tools/cli/stop_signal.h"
#include "tools/cli/usage.h"
#include "tools/cli/voice_set.h"

namespace fs = std::filesystem;

namespace {

// The output manifest, inside the output directory.
constexpr const char* RESULTS_NAME = "manifest.jsonl";

// Why the directory cannot take the outputs, or empty. It need not exist
// yet; then its nearest existing parent must take a file. A probe file is
// made and removed: permissions alone do not tell (root, ACLs, read-only
// mounts).
std::string unwritable(const std::string& dir) {
    std::error_code ec;
    fs::path at = fs::absolute(dir, ec);
    while (!fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    if (!fs::is_directory(at, ec)) return at.string() + " is not a directory";
    const fs::path probe = at / (".kelvomar-batch-probe-" + std::to_string(std::rand()));
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out) return "cannot make a file in " + at.string();
    }
    fs::remove(probe, ec);
    return std::string();
}

// Workers and runtime threads for rows to speak: one model run per core
// (measured faster than fewer runs of more threads each, docs/batch.md),
// fewer workers when there are fewer rows, their threads sharing the cores.
void pick_pool(const CliOptions& o, size_t rows, int* workers, int* threads) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int most = static_cast<int>(std::max<size_t>(1, std::min<size_t>(rows, 4096)));
    *workers = o.workers > 0 ? o.workers : std::min(cores, most);
    if (o.workers <= 0 && o.threads > 0) *workers = std::min(most, std::max(1, cores / o.threads));
    *threads = o.threads > 0 ? o.threads : std::max(1, cores / *workers);
}

// The problems in the order of their lines ("LINE: why"), those of reading
// and those of checking together.
int report_problems(const std::string& manifest, std::vector<std::string> problems) {
    std::stable_sort(problems.begin(), problems.end(),
                     [](const std::string& a, const std::string& b) {
                         return std::atoi(a.c_str()) < std::atoi(b.c_str());
                     });
    for (const std::string& p : problems)
        std::fprintf(stderr, "kelvomar-tts: %s:%s\n", manifest.c_str(), p.c_str());
    std::fprintf(stderr, "kelvomar-tts: %zu problem%s in %s; nothing was spoken\n", problems.size(),
                 problems.size() == 1 ? "" : "s", manifest.c_str());
    return CLI_EXIT_FAILED;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

int cli_run_batch(int argc, char** argv, const std::string& exe_dir) {
    CliOptions o;
    const int start = cli_command_start(CLI_BATCH, argc, argv, &o);
    if (start >= 0) return start;
    if (!o.text_given || o.text.empty()) return cli_usage_error(CLI_BATCH, "name the manifest");
    if (o.out_dir.empty())
        return cli_usage_error(CLI_BATCH, "name the output directory: --out DIR");
    const std::string manifest = o.text;
    const std::string results_path = o.out_dir + "/" + RESULTS_NAME;
    if (same_file(manifest, results_path))
        return cli_usage_error(CLI_BATCH, "the manifest is the output manifest " + results_path);

    std::vector<BatchRow> rows;
    std::vector<std::string> problems;
    if (!batch_read_manifest(manifest, &rows, &problems)) {
        std::fprintf(stderr, "kelvomar-tts: cannot read the manifest %s\n", manifest.c_str());
        return CLI_EXIT_FAILED;
    }
    int workers = 1, threads = 1;
    pick_pool(o, rows.size(), &workers, &threads);
    o.threads = threads;  // the voices' runtime threads
    cli_log_level(o.log_level);
    CliVoiceSet voices;
    if (cli_load_voice_set(o, exe_dir, &voices) != 0) return CLI_EXIT_FAILED;
    if (voices.voices.empty()) {
        std::fprintf(stderr, "kelvomar-tts: no voice to speak with\n");
        return CLI_EXIT_FAILED;
    }
    int format = KELVOMAR_FORMAT_WAV;
    if (!o.format_name.empty()) {
        format = kelvomar_format_from_name(o.format_name.c_str());
        if (format < 0)
            return cli_usage_error(CLI_BATCH,
                                   "--format needs one of wav, pcm, flac, opus, mp3, "
                                   "not '" +
                                       o.format_name + "'");
    }
    std::vector<BatchJob> jobs;
    batch_check_rows(rows, voices.voices, format, &jobs, &problems);
    const std::string dir_problem = unwritable(o.out_dir);
    if (!dir_problem.empty())
        std::fprintf(stderr, "kelvomar-tts: cannot write the outputs into %s: %s\n",
                     o.out_dir.c_str(), dir_problem.c_str());
    if (!problems.empty()) return report_problems(manifest, problems);
    if (!dir_problem.empty()) return CLI_EXIT_FAILED;

    // What an earlier run finished: its line whole and its file there.
    std::set<std::string> recorded;
    if (!batch_results_done(results_path, &recorded)) {
        std::fprintf(stderr, "kelvomar-tts: cannot read %s\n", results_path.c_str());
        return CLI_EXIT_FAILED;
    }
    BatchWork work;
    for (const BatchJob& job : jobs) {
        std::error_code ec;
        const bool done = recorded.count(batch_result_key(job.row->id, job.file)) > 0 &&
                          fs::is_regular_file(o.out_dir + "/" + job.file, ec);
        if (!done) work.jobs.push_back(&job);
    }
    const size_t already = jobs.size() - work.jobs.size();
    pick_pool(o, work.jobs.size(), &workers, &threads);
    // What the run does and how it goes are info lines: --quiet leaves them out.
    const bool tell = o.log_level >= KELVOMAR_LOG_INFO;
    if (tell || o.dry_run)
        std::fprintf(stderr, "batch: %zu rows, %zu done before, %zu to speak\n", jobs.size(),
                     already, work.jobs.size());
    if (o.dry_run) return CLI_EXIT_OK;

    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    BatchResults results;
    std::string error;
    if (ec || !batch_results_open(&results, results_path, &error)) {
        std::fprintf(stderr, "kelvomar-tts: cannot write %s: %s\n", results_path.c_str(),
                     ec ? ec.message().c_str() : error.c_str());
        return CLI_EXIT_FAILED;
    }
    if (tell)
        std::fprintf(stderr, "batch: %d worker%s x %d thread%s\n", workers, workers == 1 ? "" : "s",
                     o.threads, o.threads == 1 ? "" : "s");
    work.out_dir = o.out_dir;
    work.synth = o.synth;
    work.workers = workers;
    work.fail_fast = o.fail_fast;
    // On a stop signal rows being spoken are given up (no file, no line); the
    // next run speaks them.
    work.stop = cli_stop_flag();
    work.results = &results;
    cli_stop_on_signals();

    BatchProgress progress;
    const bool terminal = cli_stream_is_terminal(stderr);
    progress.shown = tell;
    batch_progress_start(&progress, &work.counts, static_cast<int>(work.jobs.size()), terminal,
                         std::min(o.log_level, static_cast<int>(KELVOMAR_LOG_WARNING)));
    batch_work_run(
        &work, terminal ? 250 : 1000,
        [](void* p) { batch_progress_show(static_cast<BatchProgress*>(p)); }, &progress);
    batch_progress_end(&progress);
    cli_log_level(o.log_level);
    if (*work.stop) return cli_stop_end();
    if (results.failed) {
        std::fprintf(stderr, "kelvomar-tts: cannot write %s; the run stopped\n",
                     results_path.c_str());
        return CLI_EXIT_FAILED;
    }
    const int failed = work.counts.failed;
    if (failed > 0) {
        std::fprintf(stderr, "kelvomar-tts: %d row%s failed%s; %s has the errors\n", failed,
                     failed == 1 ? "" : "s", work.halted ? " (--fail-fast: the run stopped)" : "",
                     results_path.c_str());
        return CLI_EXIT_FAILED;
    }
    return CLI_EXIT_OK;
}
