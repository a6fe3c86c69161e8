// The operations routes, HEAD and OPTIONS, the page, the speech API's errors
// and the request log, on the public service over real loopback sockets with
// two voices; and the seven functions' service, which keeps none of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// Collected log text and its lock. Lines can arrive from the service's threads while the test
// thread reads, so both sides take the mutex.
struct LogLines {
    std::mutex mutex;
    std::string text;
};

// Log callback: user is the LogLines given when the callback was set. The level is ignored, and a
// newline is added to keep lines apart.
void collect(int, const char* line, void* user) {
    auto* log = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->text += line;
    log->text += '\n';
}

// Builds one raw request. Lines passed in headers must each end in CR LF themselves, since only
// the blank line that closes the head is added here.
std::string request(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& headers = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // Only a POST announces a body, even an empty one; a body given with another method would be
    // sent without a length.
    if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// Status line and headers with the blank line that ends them (the 4 is its CR LF CR LF). The
// answer has to contain that blank line.
std::string head_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

// An answer whose head never ended counts as having no body.
std::string body_of(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Matches a whole header line, with the CR LF on both sides, so a longer value does not pass for a
// shorter one. Names are compared with their exact case.
bool has_header(const std::string& answer, const std::string& line) {
    return head_of(answer).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Each test gets a running service of its own with the voices "demo" and "second", two workers and
// the log collected in log_. Requests go through ask(), and log() returns what has been logged up
// to that moment.
class Routes : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the voices and the service start, so that their first lines are collected
        // too.
        kelvomar_set_log_callback(collect, &log_);
        // The same model under a second name: the requests choose by name, and it is the name that
        // has to differ.
        write_file(dir_.file("second.onnx"), read_file(source_path("voices/demo/demo.onnx")));
        write_file(dir_.file("second.onnx.json"),
                   read_file(source_path("voices/demo/demo.onnx.json")));
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(
            kelvomar_voice_load(source_path("voices/demo/demo.onnx").c_str(), &vp, &voices_[0]),
            KELVOMAR_OK);
        ASSERT_EQ(kelvomar_voice_load(dir_.file("second.onnx").c_str(), &vp, &voices_[1]),
                  KELVOMAR_OK);
        kelvomar_server_params p;
        kelvomar_server_params_default(&p);
        p.voices = voices_;
        p.voice_count = 2;
        p.workers = 2;
        // Started first, then asked for its port, and only then run on another thread, so the port
        // is known before the first request is made.
        ASSERT_EQ(kelvomar_server_start(&p, &server_), KELVOMAR_OK);
        port_ = kelvomar_server_port(server_);
        thread_ = std::thread([this] { kelvomar_server_run(server_); });
    }
    void TearDown() override {
        // The order matters: stop makes the run call return, join waits for that, and only then is
        // the server freed, followed by the voices it was given. The callback goes last, because
        // log_ must stay reachable while lines may still come.
        kelvomar_server_stop(server_);
        // The thread exists only if SetUp got as far as starting it.
        if (thread_.joinable()) thread_.join();
        kelvomar_server_free(server_);
        kelvomar_voice_free(voices_[1]);
        kelvomar_voice_free(voices_[0]);
        kelvomar_set_log_callback(nullptr, nullptr);
    }
    std::string ask(const std::string& r) { return exchange(port_, r); }
    std::string log() {
        // Returns a copy made under the lock, so the caller can search it while new lines arrive.
        std::lock_guard<std::mutex> lock(log_.mutex);
        return log_.text;
    }
    LogLines log_;
    TempDir dir_;
    kelvomar_voice* voices_[2] = {nullptr, nullptr};
    kelvomar_server* server_ = nullptr;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(Routes, HeadIsGetWithoutItsBodyAndNeverActs) {
    for (const char* target : {"/ping", "/version", "/voices", "/health", "/v1/models",
                               "/v1/audio/voices", "/", "/page.js"}) {
        SCOPED_TRACE(target);
        const std::string get = ask(request("GET", target));
        const std::string head = ask(request("HEAD", target));
        // 15 characters cover "HTTP/1.1 200 OK"; the shorter comparisons with 12 stop after the
        // status number.
        ASSERT_EQ(get.compare(0, 15, "HTTP/1.1 200 OK"), 0) << get;
        EXPECT_FALSE(body_of(get).empty());
        // The two heads must be equal byte for byte, and as HEAD's whole answer is compared, any
        // body sent after it would fail here.
        EXPECT_EQ(head, head_of(get));  // Content-Length included
    }
    // A stream's head says it comes in chunks; no synthesis is made for it.
    const std::string speak = ask(request("HEAD", "/speak?text=Hello.&format=pcm&voice=second"));
    EXPECT_TRUE(has_header(speak, "Content-Type: audio/pcm")) << speak;
    EXPECT_TRUE(has_header(speak, "Transfer-Encoding: chunked")) << speak;
    EXPECT_EQ(body_of(speak), "");
    // The log is the witness: a "[SPEAK]" line would mean that the text had been spoken.
    EXPECT_EQ(log().find("[SPEAK]"), std::string::npos) << log();
    // A refusal is the same refusal.
    EXPECT_EQ(ask(request("HEAD", "/speak?text=Hi&voice=none")).compare(0, 12, "HTTP/1.1 404"), 0);
    // HEAD must not write a file or stop the service.
    const std::string tts = ask(request("HEAD", "/tts?text=Hi&fileName=head.wav"));
    EXPECT_EQ(tts.compare(0, 12, "HTTP/1.1 405"), 0) << tts;
    EXPECT_TRUE(has_header(tts, "Allow: OPTIONS")) << tts;
    EXPECT_FALSE(file_exists("head.wav"));
    // The "/ping" below shows that the service still answers after this request.
    EXPECT_EQ(ask(request("HEAD", "/shutdown")).compare(0, 12, "HTTP/1.1 405"), 0);
    EXPECT_EQ(ask(request("GET", "/ping")), http_answer(200, "i am ok"));
    EXPECT_EQ(ask(request("HEAD", "/nowhere")).compare(0, 12, "HTTP/1.1 404"), 0);
}

TEST_F(Routes, OptionsSaysWhatEachRouteAnswers) {
    // open_to_pages tells whether pages from other origins get the headers they need to call the
    // route. "/tts" and "/shutdown" write a file and stop the service, and are kept closed to
    // them.
    const struct {
        const char* target;
        const char* allow;
        bool open_to_pages;
    } cases[] = {
        {"/", "GET, HEAD, OPTIONS", true},           {"/speak", "GET, HEAD, POST, OPTIONS", true},
        {"/v1/audio/speech", "POST, OPTIONS", true}, {"/metrics", "GET, HEAD, OPTIONS", true},
        {"/tts", "GET, HEAD, OPTIONS", false},       {"/shutdown", "GET, HEAD, OPTIONS", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The two extra headers make this the preflight question a browser asks before a request
        // to another origin.
        const std::string a =
            ask(request("OPTIONS", c.target, "",
                        "Origin: http://other.example\r\nAccess-Control-Request-Method: POST\r\n"));
        EXPECT_EQ(a.compare(0, 15, "HTTP/1.1 200 OK"), 0) << a;
        EXPECT_TRUE(has_header(a, std::string("Allow: ") + c.allow)) << a;
        // Compared with the flag and not just expected, so a closed route that sends the header
        // fails as well.
        EXPECT_EQ(has_header(a, "Access-Control-Allow-Headers: Content-Type, Authorization"),
                  c.open_to_pages)
            << a;
        EXPECT_EQ(body_of(a), "");
    }
    EXPECT_EQ(ask(request("OPTIONS", "/nowhere")).compare(0, 12, "HTTP/1.1 404"), 0);
    // The service did not stop.
    EXPECT_EQ(ask(request("GET", "/ping")), http_answer(200, "i am ok"));
}

TEST_F(Routes, HealthMetricsAndTheLogTellWhatHappened) {
    const std::string health = ask(request("GET", "/health"));
    EXPECT_TRUE(has_header(health, "Content-Type: application/json"));
    // Position 0 means that the body begins with this text; the members after the voices are left
    // open.
    EXPECT_EQ(body_of(health).find(R"({"status":"ok","voices":["demo","second"],)"), 0u) << health;

    // The text is recognisable so that it can be searched for in the log at the end of the test.
    const std::string secret = "The secret words of a private letter.";
    const std::string pcm = ask(
        request("POST", "/speak?format=pcm&voice=second", secret, "Content-Type: text/plain\r\n"));
    // Only the first 200 bytes are shown on failure, as the rest is binary audio.
    ASSERT_EQ(pcm.compare(0, 15, "HTTP/1.1 200 OK"), 0) << pcm.substr(0, 200);
    EXPECT_TRUE(has_header(pcm, "Content-Type: audio/pcm"));
    EXPECT_TRUE(has_header(pcm, "Transfer-Encoding: chunked"));
    // An unknown path is counted and logged under "-", as checked below. The path itself does not
    // become a label, so stray requests cannot add series without end.
    ask(request("GET", "/nowhere"));
    // The JSON breaks off after the colon, which gives the 400 looked for below.
    ask(request("POST", "/v1/audio/speech", "{\"input\":"));

    const std::string metrics = body_of(ask(request("GET", "/metrics")));
    // Each line ends with its newline, so the value is matched in full: " 1" followed by a newline
    // does not match 10 or 12.
    for (const char* line : {
             "kelvomar_http_requests_total{route=\"/health\",status=\"200\"} 1\n",
             "kelvomar_http_requests_total{route=\"/speak\",status=\"200\"} 1\n",
             "kelvomar_http_requests_total{route=\"-\",status=\"404\"} 1\n",
             "kelvomar_http_requests_total{route=\"/v1/audio/speech\",status=\"400\"} 1\n",
             "kelvomar_http_request_duration_seconds_count{route=\"/speak\"} 1\n",
             "kelvomar_active_streams 0\n",
             "kelvomar_workers 2\n",
         }) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    }
    // The worker that spoke is free again soon after its stream ended.
    bool idle = false;
    // Asks up to 100 times with 20 ms between, about two seconds of waiting, because the client
    // can have the whole stream before its worker is marked free. A fixed wait would be either
    // slow or unreliable.
    for (int i = 0; i < 100 && !idle; ++i) {
        idle = body_of(ask(request("GET", "/metrics"))).find("\nkelvomar_workers_busy 0\n") !=
               std::string::npos;
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(idle);
    // Some audio was made, and counted.
    const size_t at = metrics.find("\nkelvomar_audio_seconds_total ");
    ASSERT_NE(at, std::string::npos);
    // 30 is the length of the text searched for: a newline, 28 characters of name and a space.
    // stod then reads the number and stops at the end of the line. The figures are those fetched
    // before the waiting loop.
    EXPECT_GT(std::stod(metrics.substr(at + 30)), 0.5);

    // Taken once, after all the requests, so each check below looks at the same lines.
    const std::string lines = log();
    // The match stops at the colon because the client's port differs from run to run.
    EXPECT_NE(lines.find("[HTTP] 127.0.0.1:"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" POST /speak 200 "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" GET - 404 "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" POST /v1/audio/speech 400 "), std::string::npos) << lines;
    // The POST to "/speak" is logged with its route and status, but no word of its text may
    // appear.
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
}

TEST_F(Routes, TheSpeechApiAnswersErrorsInItsShape) {
    // Each row is a different stage of refusal: a wrong type, an unknown voice, an unknown format,
    // and a body of 300 * 1024 = 307200 bytes that is too long whatever it says.
    const struct {
        std::string body;
        std::string extra;  // header lines
        const char* status;
        const char* code;
    } cases[] = {
        {"{\"input\": 5}", "", "HTTP/1.1 400", "\"code\":\"invalid_type\""},
        {R"({"input":"Hi.","voice":"alloy"})", "", "HTTP/1.1 404", "\"code\":\"voice_not_found\""},
        {R"({"input":"Hi.","response_format":"aac"})", "", "HTTP/1.1 400",
         "\"code\":\"unsupported_format\""},
        // Refused before the body is read, in the same shape.
        {std::string(300 * 1024, ' '), "", "HTTP/1.1 413", "\"code\":\"input_too_long\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string a = ask(request("POST", "/v1/audio/speech", c.body, c.extra));
        EXPECT_EQ(a.compare(0, 12, c.status), 0) << a.substr(0, 300);
        EXPECT_TRUE(has_header(a, "Content-Type: application/json")) << a.substr(0, 300);
        // Only the code is searched for, so the wording of the message can change without breaking
        // the test.
        EXPECT_NE(body_of(a).find(c.code), std::string::npos) << body_of(a);
        // 19 is the length of the text compared, so the body must open with the error object and
        // its message.
        EXPECT_EQ(body_of(a).compare(0, 19, "{\"error\":{\"message\""), 0) << body_of(a);
    }
    const std::string pcm =
        ask(request("POST", "/v1/audio/speech",
                    R"({"input":"Hello.","voice":"second","response_format":"pcm"})"));
    EXPECT_EQ(pcm.compare(0, 15, "HTTP/1.1 200 OK"), 0) << pcm.substr(0, 200);
    EXPECT_TRUE(has_header(pcm, "Content-Type: audio/pcm"));
}

// The public service's "/tts" line gives the text's size, not the text,
// unless the host asks for the text as tts_start_server's line shows it.
TEST_F(Routes, TheTtsLineShowsTheTextOnlyWhenAsked) {
    // fileName is relative, so the WAV files land in the current directory. That directory belongs
    // to the whole process, the service's threads included; it is moved to the temporary one here
    // and put back below.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Percent-encoded, as it stands in the URL; the service decodes it to "Private words".
    const std::string secret = "Private%20words";
    EXPECT_EQ(body_of(ask(request("GET", "/tts?text=" + secret + "&fileName=quiet.wav"))),
              "quiet.wav");

    // A second service over the same two voices, while the fixture's service goes on running. Only
    // log_texts differs in what it may show.
    kelvomar_server_params p;
    kelvomar_server_params_default(&p);
    // Leaving the text out of the log is the default; a host has to ask for it.
    EXPECT_EQ(p.log_texts, 0);
    p.voices = voices_;
    p.voice_count = 2;
    p.log_texts = 1;
    kelvomar_server* told = nullptr;
    ASSERT_EQ(kelvomar_server_start(&p, &told), KELVOMAR_OK);
    std::thread run([told] { kelvomar_server_run(told); });
    EXPECT_EQ(body_of(exchange(kelvomar_server_port(told),
                               request("GET", "/tts?text=Told%20words&fileName=told.wav"))),
              "told.wav");
    // Stop, join, free, as in TearDown; the voices stay, since the fixture still owns them.
    kelvomar_server_stop(told);
    run.join();
    kelvomar_server_free(told);
    EXPECT_EQ(chdir(cwd), 0);

    // The log callback is shared by both services, so lines of the quiet one and the telling one
    // are in the same text.
    const std::string lines = log();
    // 13 bytes is the decoded "Private words"; with "%20" still in it the text would count 15.
    // Speed 1.00 and speaker -1 are what a request without those parameters gets.
    EXPECT_NE(lines.find("[TTS] 13 bytes of text, file=\"quiet.wav\" speed=1.00 speaker=-1"),
              std::string::npos)
        << lines;
    // This word is the same encoded and decoded, so the text would be found in either form.
    EXPECT_EQ(lines.find("Private"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[TTS] text=\"Told words\" file=\"told.wav\""), std::string::npos)
        << lines;
}

// tts_start_server's service answers what it always did: HEAD and OPTIONS
// are 405, the new paths 404, and it logs no request lines.
TEST(LegacyService, KeepsItsOwnRoutesAndLines) {
    // Declared outside the block below, so it outlives the server whose lines it collects.
    LogLines log;
    kelvomar_set_log_callback(collect, &log);
    {
        // The block ends the server's life before the callback is removed and the log is read.
        TestServer server;
        for (const char* r : {"HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "OPTIONS /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}) {
            // The last request names a path this service does not have and still gets 405: the
            // method is judged before the path.
            EXPECT_EQ(exchange(server.port(), r), http_answer(405, "Method Not Allowed")) << r;
        }
        // The same paths do exist on the public service, where the tests above get answers from
        // them; here a plain GET finds nothing.
        for (const char* path : {"/health", "/metrics", "/", "/v1/models"}) {
            EXPECT_EQ(exchange(server.port(),
                               std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                      http_answer(404, "Not Found"))
                << path;
        }
        server.stop();
    }
    kelvomar_set_log_callback(nullptr, nullptr);
    // Read without the mutex, as the server has ended and no thread of it is left to write.
    EXPECT_EQ(log.text.find("[HTTP]"), std::string::npos) << log.text;
}

}  // namespace
