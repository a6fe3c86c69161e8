// The operating system's part of kelvomar-tts on Linux and other POSIX systems.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "tools/cli/platform.h"

// Answers the program's questions about its surroundings with POSIX calls: paths and directories,
// what the standard streams are connected to, signals and the clock. The functions keep no state
// of their own and can be called independently, though the signal functions change settings for
// the whole process.
std::string cli_executable_dir(const char* argv0) {
    std::string exe;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts a long path silently, so a result that fills all 4096
    // bytes is treated as possibly cut and dropped in favour of argv0.
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) exe.assign(buf, static_cast<size_t>(n));
    if (exe.empty() && argv0) exe = argv0;
    const size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return exe.substr(0, slash);
}

bool cli_dir_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool cli_list_dir(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(d);
    return true;
}

bool cli_stream_is_terminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

void cli_set_stdout_binary() {}

bool cli_is_standard_output(const std::string& path) {
    struct stat file, out;
    // Device and inode together identify a file, so different names or links for it still match.
    return stat(path.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           file.st_dev == out.st_dev && file.st_ino == out.st_ino;
}

std::string cli_make_temp_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kelvomar-tts-XXXXXX.wav";
    // The 4 is the length of ".wav", which must stay in step with the suffix; mkstemps writes the
    // chosen name over the X's in path itself.
    const int fd = mkstemps(&path[0], 4);
    if (fd < 0) return {};
    // The file stays on disk, and removing it is left to the caller.
    close(fd);
    return path;
}

long cli_read_available(FILE* stream, void* buffer, size_t size) {
    // Goes beneath stdio's buffer, so bytes already buffered by fread or fgets on this stream
    // would be missed.
    return static_cast<long>(read(fileno(stream), buffer, size));
}

void cli_on_stop_signals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void cli_ignore_hangup() {
    signal(SIGHUP, SIG_IGN);
}

bool cli_stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st;
    if (!stream || fstat(STDERR_FILENO, &st) != 0) return false;
    unsigned long long dev = 0, ino = 0;
    // The variable holds "device:inode". Comparing it with the real stderr matters because a
    // process can inherit the variable after its stderr was redirected elsewhere.
    return std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
           dev == static_cast<unsigned long long>(st.st_dev) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

std::string cli_time_stamp() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    // Division truncates: 123999 microseconds print as .123.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}
