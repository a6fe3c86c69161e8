// The service under load on a realistic model (the VITS-sized benchmark
// model of make_vits_model.py), against what the machine can make without
// it, each figure one line of key=value pairs:
//
//   kelvomar_serve_bench capacity MODEL K T SECONDS
//       K independent processes, each a voice with T runtime threads
//       speaking three sentences over and over: audio seconds per wall second
//   kelvomar_serve_bench serve MODEL WORKERS T CLIENTS SECONDS
//       one service with WORKERS workers over one voice with T runtime
//       threads, CLIENTS clients each posting the same text to /speak and
//       reading all of it, again and again: audio seconds per wall second,
//       the median time to the first audio byte, peak and idle RSS
//   kelvomar_serve_bench ping MODEL WORKERS T SLOW SECONDS
//       every worker busy for SLOW clients that read 16 KiB a second, while
//       /ping is asked every 20 ms: its median, p99 and worst latency
//
// Everything on 127.0.0.1; every loop bounded by SECONDS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_texts.h"
#include "kelvomar.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void quiet(int, const char*, void*) {}

kelvomar_voice* load(const char* model, int threads) {
    kelvomar_voice_params vp;
    kelvomar_voice_params_default(&vp);
    vp.intra_op_threads = threads;
    vp.espeak_data_path = BENCH_ESPEAK_DATA;
    kelvomar_voice* v = nullptr;
    if (kelvomar_voice_load(model, &vp, &v) != KELVOMAR_OK) {
        std::fprintf(stderr, "cannot load %s: %s\n", model, kelvomar_last_error());
        std::exit(1);
    }
    return v;
}

// Three sentences: long enough to stream, short enough that one request
// ends soon after SECONDS.
const std::string& paragraph() {
    static const std::string text = [] {
        const std::string& s = bench_text(bench_text_index("sentence"));
        return s + " " + s + " " + s;
    }();
    return text;
}

int capacity(const char* model, int k, int t, double seconds) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < k; ++i) {
        if (fork() == 0) {
            kelvomar_set_log_callback(quiet, nullptr);
            kelvomar_voice* v = load(model, t);
            double audio = 0.0;
            const Clock::time_point start = Clock::now();
            while (seconds_since(start) < seconds) {
                kelvomar_audio* a = nullptr;
                if (kelvomar_synthesize(v, paragraph().c_str(), nullptr, &a) != KELVOMAR_OK)
                    _exit(1);
                audio += static_cast<double>(a->sample_count) / a->sample_rate;
                kelvomar_audio_free(a);
            }
            const double wall = seconds_since(start);
            const double rate = audio / wall;
            if (write(pipe_fds[1], &rate, sizeof rate) != sizeof rate) _exit(1);
            _exit(0);
        }
    }
    close(pipe_fds[1]);
    double total = 0.0;
    double rate = 0.0;
    while (read(pipe_fds[0], &rate, sizeof rate) == sizeof rate) total += rate;
    for (int i = 0; i < k; ++i) wait(nullptr);
    std::printf("mode=capacity k=%d t=%d audio_per_wall=%.2f wall=%.1f\n", k, t, total,
                seconds_since(t0));
    return 0;
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{300, 0};  // a queued request waits its turn
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string speak_request() {
    return "POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(paragraph().size()) + "\r\n\r\n" + paragraph();
}

// One /speak: the bytes received and the time to the first byte of the
// answer, queueing included.
struct Fetched {
    long long bytes = 0;
    double first = 0.0;
};

Fetched fetch(int port, int read_bytes_per_second) {
    Fetched f;
    const int fd = connect_to(port);
    if (fd < 0) return f;
    const std::string request = speak_request();
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const Clock::time_point t0 = Clock::now();
    char buf[16384];
    for (;;) {
        const int want = read_bytes_per_second > 0 ? 1024 : static_cast<int>(sizeof buf);
        const ssize_t n = recv(fd, buf, static_cast<size_t>(want), 0);
        if (n <= 0) break;
        if (f.bytes == 0) f.first = seconds_since(t0);
        f.bytes += n;
        if (read_bytes_per_second > 0)
            std::this_thread::sleep_for(
                std::chrono::microseconds(1000000LL * n / read_bytes_per_second));
    }
    close(fd);
    return f;
}

struct Service {
    kelvomar_server* server = nullptr;
    std::thread thread;
    int port = 0;
    Service(kelvomar_voice** voice, int workers) {
        kelvomar_server_params p;
        kelvomar_server_params_default(&p);
        p.voices = voice;
        p.voice_count = 1;
        p.workers = workers;
        p.queue_length = 256;
        p.write_stall_ms = 60000;
        if (kelvomar_server_start(&p, &server) != KELVOMAR_OK) std::exit(1);
        port = kelvomar_server_port(server);
        thread = std::thread([this] { kelvomar_server_run(server); });
    }
    ~Service() {
        kelvomar_server_stop(server);
        thread.join();
        kelvomar_server_free(server);
    }
};

int serve(const char* model, int workers, int t, int clients, double seconds) {
    kelvomar_set_log_callback(quiet, nullptr);
    kelvomar_voice* v = load(model, t);
    const int rate = kelvomar_voice_sample_rate(v);
    const long loaded_kib = rss_kib();
    double audio_per_wall = 0.0;
    double first_median = 0.0;
    {
        Service service(&v, workers);
        std::atomic<long long> bytes{0};
        std::mutex mutex;
        std::vector<double> firsts;
        const Clock::time_point t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                while (seconds_since(t0) < seconds) {
                    const Fetched f = fetch(service.port, 0);
                    bytes += f.bytes;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (f.bytes > 0) firsts.push_back(f.first);
                }
            });
        }
        for (std::thread& th : threads) th.join();
        // The audio is 2 bytes a sample; the framing is a few bytes a chunk.
        audio_per_wall = static_cast<double>(bytes.load()) / 2.0 / rate / seconds_since(t0);
        first_median = percentile(firsts, 0.5);
    }
    std::printf(
        "mode=serve workers=%d t=%d clients=%d audio_per_wall=%.2f first_audio_median_s=%.3f "
        "loaded_rss_mib=%.0f peak_rss_mib=%.0f idle_rss_mib=%.0f\n",
        workers, t, clients, audio_per_wall, first_median, loaded_kib / 1024.0,
        peak_rss_kib() / 1024.0, rss_kib() / 1024.0);
    kelvomar_voice_free(v);
    return 0;
}

int ping(const char* model, int workers, int t, int slow, double seconds) {
    kelvomar_set_log_callback(quiet, nullptr);
    kelvomar_voice* v = load(model, t);
    std::vector<double> latencies;
    {
        Service service(&v, workers);
        std::atomic<bool> done{false};
        std::vector<std::thread> readers;
        for (int c = 0; c < slow; ++c) {
            readers.emplace_back([&] {
                while (!done.load()) fetch(service.port, 16 * 1024);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point t0 = Clock::now();
        while (seconds_since(t0) < seconds) {
            const Clock::time_point asked = Clock::now();
            const int fd = connect_to(service.port);
            if (fd >= 0) {
                const char request[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
                char buf[256];
                while (recv(fd, buf, sizeof buf, 0) > 0) {
                }
                close(fd);
                latencies.push_back(seconds_since(asked) * 1000.0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done.store(true);
        // The slow readers end with their current stream (SECONDS of slack).
        for (std::thread& th : readers) th.join();
    }
    std::printf("mode=ping workers=%d t=%d slow=%d pings=%zu p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
                workers, t, slow, latencies.size(), percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
    kelvomar_voice_free(v);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "capacity" && argc == 6)
        return capacity(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    if (mode == "serve" && argc == 7)
        return serve(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atof(argv[6]));
    if (mode == "ping" && argc == 7)
        return ping(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    std::atof(argv[6]));
    std::fprintf(stderr,
                 "usage: kelvomar_serve_bench capacity MODEL K T SECONDS\n"
                 "       kelvomar_serve_bench serve MODEL WORKERS T CLIENTS SECONDS\n"
                 "       kelvomar_serve_bench ping MODEL WORKERS T SLOW SECONDS\n");
    return 2;
}
