// The operating system's part of kelvomar-tts on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "tools/cli/platform.h"
#include "tools/cli/service_notify.h"

// Answers the same questions through the Win32 API and the C runtime. Where this side has no
// counterpart, the function is a stub with a fixed answer, and that includes the service
// notification calls at the end, so callers need no platform checks of their own.
std::string cli_executable_dir(const char* argv0) {
    std::string exe;
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path too long for the buffer is cut and returns the full buffer size, so that case falls
    // back to argv0.
    if (n > 0 && n < sizeof buf) exe.assign(buf, n);
    if (exe.empty() && argv0) exe = argv0;
    const size_t slash = exe.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return exe.substr(0, slash);
}

bool cli_dir_exists(const std::string& path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool cli_list_dir(const std::string& dir, std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    // FindFirstFileA has already filled in the first entry, so the body must run before the search
    // advances.
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return true;
}

bool cli_stream_is_terminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

void cli_set_stdout_binary() {
    // Text mode would turn each 0x0A byte into 0x0D 0x0A and corrupt the samples.
    _setmode(_fileno(stdout), _O_BINARY);
}

// The path is not examined, so callers get the same answer even for a file that stdout is
// redirected to.
bool cli_is_standard_output(const std::string&) {
    return false;
}

std::string cli_make_temp_file() {
    char dir[MAX_PATH];
    char name[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    // GetTempPathA returns the needed size when the buffer is too small, hence the upper check.
    // The 0 makes GetTempFileNameA pick an unused name and create the file.
    if (n == 0 || n >= sizeof dir || GetTempFileNameA(dir, "ktt", 0, name) == 0) return {};
    return name;
}

long cli_read_available(FILE* stream, void* buffer, size_t size) {
    // _read returns an int, so larger requests are capped at its maximum; the caller just gets
    // fewer bytes.
    const unsigned want = size > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(size);
    return _read(_fileno(stream), buffer, want);
}

void cli_on_stop_signals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

void cli_ignore_hangup() {}

bool cli_stderr_is_journal() {
    return false;
}

std::string cli_time_stamp() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", int{t.wYear},
                  int{t.wMonth}, int{t.wDay}, int{t.wHour}, int{t.wMinute}, int{t.wSecond},
                  int{t.wMilliseconds});
    return text;
}

// No service manager here listens for notifications.
bool cli_notify_open() {
    return false;
}

void cli_notify(const char*) {}

long long cli_notify_watchdog_usec() {
    return 0;
}
