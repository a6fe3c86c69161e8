// A Windows host of kelvomar-tts.dll: it links the DLL through its import
// library and uses nothing but the public header, as any Windows program
// would. espeak-ng is the scripted stand-in (fake_espeak_ng.cpp) in a folder of
// its own, found from the data path the host passes; the voice is the echo
// model, whose waveform carries back what it was given.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <direct.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "kelvomar_tts.h"
#include "test_support.h"
#include "windows_fixtures.h"

namespace {

const char* const LOAD_LINES =
    "Loaded config: voice=en-us, sample_rate=22050, phonemes=188\n"
    "Inference: noise_scale=0.667, length_scale=1.200, noise_w=0.800\n";

class WindowsHost : public ::testing::Test {
protected:
    void TearDown() override { tts_cleanup(); }
};

TEST_F(WindowsHost, LoadsEspeakFromBesideTheDataPathAndWritesTheExpectedWav) {
    TempDir dir;
    const std::string wav = full_path(dir.file("hello.wav"));
    const std::string model = echo_model();
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(model.c_str(), nullptr, fake_espeak_data().c_str()), 0)
            << err.text();
        EXPECT_EQ(err.text(), std::string(LOAD_LINES) + "Loading ONNX model: " + model +
                                  "\nModel loaded successfully.\n");
    }

    // espeak-ng.dll came from the data path's folder (LoadLibraryA on the
    // derived path) and espeak_Initialize received the whole data path.
    HMODULE espeak = GetModuleHandleA("espeak-ng.dll");
    ASSERT_NE(espeak, nullptr);
    char loaded_from[MAX_PATH] = {};
    GetModuleFileNameA(espeak, loaded_from, sizeof loaded_from);
    EXPECT_STRCASEEQ(loaded_from, fake_espeak_dll().c_str());
    using DataPathFn = const char* (*)();
    auto data_path = reinterpret_cast<DataPathFn>(
        reinterpret_cast<void*>(GetProcAddress(espeak, "fake_espeak_data_path")));
    ASSERT_NE(data_path, nullptr);
    EXPECT_EQ(std::string(data_path()), fake_espeak_data());

    {
        FdCapture err;
        ASSERT_EQ(tts_to_file("Hello world.", wav.c_str(), 1.0f, -1), 0) << err.text();
        EXPECT_EQ(err.text(),
                  "Phonemes: 13 codepoints\n"
                  "Phoneme IDs: 29\n"
                  "Running ONNX inference...\n"
                  "Generated 34 audio samples\n"
                  "Wrote " +
                      wav + " (0.00 seconds)\n");
    }
    EXPECT_EQ(read_file(wav), expected_hello_world_wav());

    // Writing again replaces the file (MoveFileEx over an existing target).
    ASSERT_EQ(tts_to_file("Hello world.", wav.c_str(), 1.0f, -1), 0);
    EXPECT_EQ(read_file(wav), expected_hello_world_wav());

    // Cleanup unloads espeak-ng (FreeLibrary), and a second load works.
    tts_cleanup();
    EXPECT_EQ(GetModuleHandleA("espeak-ng.dll"), nullptr);
    ASSERT_EQ(tts_load_model(model.c_str(), nullptr, fake_espeak_data().c_str()), 0);
    ASSERT_EQ(tts_to_file("Hello world.", wav.c_str(), 1.0f, -1), 0);
    EXPECT_EQ(read_file(wav), expected_hello_world_wav());
}

// The model path reaches ONNX Runtime as wide characters: a path with a space
// and backslashes in a folder of its own loads, a missing one fails with the
// runtime's message.
TEST_F(WindowsHost, ModelPathIsConvertedForTheRuntime) {
    TempDir dir;
    const std::string folder = full_path(dir.file("my voice"));
    ASSERT_EQ(_mkdir(folder.c_str()), 0);
    const std::string model = folder + "\\echo.onnx";
    write_file(model, read_file(echo_model()));
    write_file(model + ".json", read_file(echo_model() + ".json"));
    ASSERT_EQ(model.find('/'), std::string::npos);
    {
        FdCapture err;
        ASSERT_EQ(tts_load_model(model.c_str(), nullptr, fake_espeak_data().c_str()), 0)
            << err.text();
    }
    const std::string wav = folder + "\\out.wav";
    ASSERT_EQ(tts_to_file("Hello world.", wav.c_str(), 1.0f, -1), 0);
    EXPECT_EQ(read_file(wav), expected_hello_world_wav());
    tts_cleanup();

    const std::string missing = folder + "\\missing.onnx";
    FdCapture err;
    EXPECT_EQ(
        tts_load_model(missing.c_str(), (model + ".json").c_str(), fake_espeak_data().c_str()), -1);
    const std::string text = err.text();
    const std::string expected_head =
        std::string(LOAD_LINES) + "Loading ONNX model: " + missing + "\nONNX Runtime error: ";
    EXPECT_EQ(text.compare(0, expected_head.size(), expected_head), 0) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(tts_to_file("Hello world.", wav.c_str(), 1.0f, -1), -1);
}

// Without espeak-ng.dll beside the data path or on the search path, loading
// fails with the library's own line.
TEST_F(WindowsHost, MissingEspeakDllIsReported) {
    TempDir dir;
    const std::string data = full_path(dir.file("espeak-ng-data"));
    FdCapture err;
    EXPECT_EQ(tts_load_model(echo_model().c_str(), nullptr, data.c_str()), -1);
    EXPECT_EQ(err.text(), std::string(LOAD_LINES) + "Failed to load espeak-ng.dll\n");
}

#if defined(KELVOMAR_CLI_PATH)
// The command-line host is a Windows program too, and writes the file the
// native interface makes (one sentence: no pause after it): at a path, and
// with --output - to its standard output, byte for byte (in binary mode, with
// no line ends translated).
TEST_F(WindowsHost, CommandLineHostSpeaksTheSameFile) {
    TempDir dir;
    for (const bool to_stdout : {false, true}) {
        SCOPED_TRACE(to_stdout ? "--output -" : "--output FILE");
        const std::string wav = full_path(dir.file(to_stdout ? "stdout.wav" : "cli.wav"));
        std::string command = "\"" + full_path(KELVOMAR_CLI_PATH) + "\" speak --model \"" +
                              echo_model() + "\" --espeak-data \"" + fake_espeak_data() +
                              "\" --output \"" + (to_stdout ? std::string("-") : wav) +
                              "\" \"Hello world.\"";
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE out = to_stdout ? CreateFileA(wav.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)
                               : INVALID_HANDLE_VALUE;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        if (to_stdout) {
            ASSERT_NE(out, INVALID_HANDLE_VALUE);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = out;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        }
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &process))
            << command;
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD exit_code = 1;
        GetExitCodeProcess(process.hProcess, &exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (to_stdout) CloseHandle(out);
        EXPECT_EQ(exit_code, 0u);
        EXPECT_EQ(read_file(wav), expected_hello_world_wav(true));
    }
}
#endif

// A library without one of the four functions is refused and unloaded again
// (GetProcAddress, FreeLibrary). The data path here uses forward slashes,
// which work as separators when there is no backslash.
TEST_F(WindowsHost, EspeakDllWithoutAFunctionIsRefused) {
    std::string data = full_path(KELVOMAR_FAKE_ESPEAK_INCOMPLETE_DIR "/espeak-ng-data");
    for (char& c : data)
        if (c == '\\') c = '/';
    FdCapture err;
    EXPECT_EQ(tts_load_model(echo_model().c_str(), nullptr, data.c_str()), -1);
    EXPECT_EQ(err.text(), std::string(LOAD_LINES) + "Failed to resolve espeak-ng functions\n");
    EXPECT_EQ(GetModuleHandleA("espeak-ng.dll"), nullptr);
}

// ---------------------------------------------------------------------------
// The service, over Winsock on 127.0.0.1.

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A socket listening on port on every address, or INVALID_SOCKET.
SOCKET hold_port(int port) {
    SOCKET holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(holder, 1) != 0) {
        closesocket(holder);
        return INVALID_SOCKET;
    }
    return holder;
}

// One request line (with a Host) and the whole answer. ::exchange, not the
// std::exchange that argument lookup finds for a std::string.
std::string http_get(int port, const std::string& request_line) {
    return ::exchange(port, request_line + "\r\nHost: 127.0.0.1\r\n\r\n");
}

// Runs tts_start_server on a thread of its own and waits until it answers.
class ServiceThread {
public:
    explicit ServiceThread(int port) : port_(port) {
        result_ = std::async(std::launch::async, [port] { return tts_start_server(port); });
        for (int i = 0; i < 400 && !ready_; ++i) {
            if (result_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
            ready_ = http_get(port_, "GET /ping HTTP/1.1") == http_answer(200, "i am ok");
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~ServiceThread() {
        if (result_.valid() &&
            result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            tts_shutdown();
            result_.wait_for(std::chrono::seconds(30));
        }
    }
    bool ready() const { return ready_; }
    // The service's result, or -2 when it has not stopped within the bound.
    int result() {
        if (result_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -2;
        return result_.get();
    }

private:
    int port_;
    bool ready_ = false;
    std::future<int> result_;
};

struct WorkingDirectory {
    explicit WorkingDirectory(const std::string& dir) {
        saved = full_path(".");
        _chdir(dir.c_str());
    }
    ~WorkingDirectory() { _chdir(saved.c_str()); }
    std::string saved;
};

TEST_F(WindowsHost, ServiceAnswersPingTtsAndShutdown) {
    Winsock winsock;
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    ASSERT_EQ(tts_load_model(echo_model().c_str(), nullptr, fake_espeak_data().c_str()), 0);
    const int port = free_loopback_port();

    FdCapture err;
    ServiceThread service(port);
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(http_get(port, "GET /version HTTP/1.1"), http_answer(200, "1.0.0-c"));
    EXPECT_EQ(http_get(port, "GET /tts?text=Hello+world.&fileName=greeting.wav HTTP/1.1"),
              http_answer(200, "greeting.wav"));
    EXPECT_EQ(read_file(dir.file("greeting.wav")), expected_hello_world_wav());
    // Windows paths are refused too: drive prefixes and backslash escapes.
    EXPECT_EQ(http_get(port, "GET /tts?fileName=C:evil.wav HTTP/1.1"),
              http_answer(400, "Bad Request"));
    EXPECT_EQ(http_get(port, "GET /tts?fileName=..%5Cevil.wav HTTP/1.1"),
              http_answer(400, "Bad Request"));
    EXPECT_EQ(http_get(port, "GET /nothing HTTP/1.1"), http_answer(404, "Not Found"));
    EXPECT_EQ(http_get(port, "GET /shutdown HTTP/1.1"), http_answer(200, "Shutting down..."));
    EXPECT_EQ(service.result(), 0);

    const std::string text = err.text();
    const std::string head = "TTS server listening on http://0.0.0.0:" + std::to_string(port) +
                             "\nEndpoints: /tts, /ping, /version, /shutdown\n";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_NE(
        text.find("[TTS] text=\"Hello world.\" file=\"greeting.wav\" speed=1.00 speaker=-1\n"),
        std::string::npos)
        << text;
    EXPECT_GE(text.size(), 16u);
    EXPECT_EQ(text.substr(text.size() - 16), "Server stopped.\n");
}

SOCKET connect_to(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    DWORD wait_ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Closing a socket with unread data makes Winsock send a reset, which can
// destroy an answer already sent. A client whose request runs past the one
// read, or who leaves before the answer, must neither lose its answer nor
// stop the service.
TEST_F(WindowsHost, ServiceSurvivesLongRequestsAndVanishingClients) {
    Winsock winsock;
    const int port = free_loopback_port();
    ServiceThread service(port);
    ASSERT_TRUE(service.ready());

    for (int round = 0; round < 3; ++round) {
        const std::string request =
            "GET /ping HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n";
        EXPECT_EQ(::exchange(port, request), http_answer(200, "i am ok")) << "round " << round;
    }

    // Gone before the answer: connected and closed without a word, and sent
    // a request then closed at once.
    SOCKET silent = connect_to(port);
    ASSERT_NE(silent, INVALID_SOCKET);
    closesocket(silent);
    SOCKET hasty = connect_to(port);
    ASSERT_NE(hasty, INVALID_SOCKET);
    const char ping[] = "GET /version HTTP/1.1\r\n\r\n";
    send(hasty, ping, sizeof ping - 1, 0);
    closesocket(hasty);

    EXPECT_EQ(http_get(port, "GET /ping HTTP/1.1"), http_answer(200, "i am ok"));
    tts_shutdown();
    EXPECT_EQ(service.result(), 0);
}

// tts_shutdown from another thread ends the loop while it waits in accept:
// Winsock's accept ignores the receive time-out, so this proves the wait is
// bounded another way. The port can then be bound again at once.
TEST_F(WindowsHost, ShutdownFromAnotherThreadAndRestartOnTheSamePort) {
    Winsock winsock;
    const int port = free_loopback_port();
    for (int run = 0; run < 2; ++run) {
        ServiceThread service(port);
        ASSERT_TRUE(service.ready()) << "run " << run;
        tts_shutdown();
        EXPECT_EQ(service.result(), 0) << "run " << run;
    }
}

// While the service runs, its port is its own: another socket cannot bind it,
// even with SO_REUSEADDR. And a port already taken fails the start.
TEST_F(WindowsHost, PortIsExclusive) {
    Winsock winsock;
    const int port = free_loopback_port();
    {
        ServiceThread service(port);
        ASSERT_TRUE(service.ready());
        SOCKET other = socket(AF_INET, SOCK_STREAM, 0);
        BOOL on = TRUE;
        setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        closesocket(other);
        tts_shutdown();
        EXPECT_EQ(service.result(), 0);
    }

    const SOCKET holder = hold_port(port);
    ASSERT_NE(holder, INVALID_SOCKET);
    FdCapture err;
    EXPECT_EQ(tts_start_server(port), -1);
    EXPECT_EQ(err.text(), "Failed to bind to port " + std::to_string(port) + "\n");
    closesocket(holder);
}

// A start that fails gives its Winsock start back: ours is then the only one
// left, so one WSACleanup ends Winsock and a second finds it not started.
TEST_F(WindowsHost, FailedStartEndsItsWinsockUse) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const int port = free_loopback_port();
    const SOCKET holder = hold_port(port);
    ASSERT_NE(holder, INVALID_SOCKET);
    {
        FdCapture err;
        EXPECT_EQ(tts_start_server(port), -1);
        EXPECT_EQ(err.text(), "Failed to bind to port " + std::to_string(port) + "\n");
    }
    closesocket(holder);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
