// The interpretation of one request, without sockets: what reaches
// tts_to_file (the "[TTS]" line) for each query, the value limits, and which
// output names are refused. No voice is loaded, so every synthesis fails.
// Portable: built and run on Windows too (tests/windows).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/http_file_name.h"
#include "server/http_parse.h"
#include "server/http_routes.h"
#include "server/http_service.h"
#include "test_support.h"

namespace {

// What one request leaves behind, gathered so that a test can check the answer and the side
// effects together. The log matters as much as the status: the tests read it to tell a request
// that reached synthesis from one that was turned away earlier.
struct Interpreted {
    int status;
    std::string body;
    bool stop;
    std::string log;  // standard error during the call
};

// Runs one request through the same two steps in order, http_request_parse and then http_dispatch,
// and returns the outcome as plain values. The request object and the service are static and
// shared by all calls, so each call must first overwrite whatever the last one left in them.
Interpreted interpret(const std::string& request, const HttpHostPolicy& policy = HttpHostPolicy()) {
    static HttpRequest r;             // 13 KiB: kept off the test's stack
    std::memset(&r, 0x5A, sizeof r);  // the handler must not rely on zeroed value buffers
    // Only the byte buffer is zeroed, after the fill above. The copied request is thus followed by
    // NULs, which mark where the received bytes end.
    std::memset(r.bytes, 0, sizeof r.bytes);
    // At most one byte less than the buffer is copied, so a NUL remains even after an oversized
    // request. Anything longer is cut without notice, which
    // RequestsBeyondTheBufferAreSeenUpTo8191Bytes relies on.
    std::memcpy(r.bytes, request.data(), std::min(request.size(), sizeof r.bytes - 1));
    static HttpService service;  // tts_start_server's: no voices
    // Set on each call because the service outlives it: without this, a policy given by one test
    // would still decide about the hosts of the next.
    service.hosts = policy;
    // The capture starts before parsing, so that output from either step ends up in the log.
    FdCapture err;
    const HttpParsed parsed = http_request_parse(r);
    const std::string no_body;
    HttpReply a = http_dispatch(HttpCall{service, r, parsed, no_body, "127.0.0.1:1"});
    // A reply that carries work has no final answer yet: the status and body come from the
    // exchange once the work has run. Such a request never counts as a stop here, hence the fixed
    // false.
    if (a.work) {
        // What a worker does with it, here on the test's thread.
        HttpExchange x;
        a.work(x);
        return {x.status, x.body, false, err.text()};
    }
    return {a.status, a.body, a.stop, err.text()};
}

// Builds the expected line in full, newline included. The speed is passed as text, so the two
// decimals and forms such as "inf" are compared exactly, and text and file must be given as they
// look after escaping.
std::string tts_line(const std::string& text, const std::string& file, const std::string& speed,
                     int speaker) {
    return "[TTS] text=\"" + text + "\" file=\"" + file + "\" speed=" + speed +
           " speaker=" + std::to_string(speaker) + "\n";
}

// The "[TTS]" line of a log, or "" when there is none.
std::string first_tts_line(const std::string& log) {
    size_t at = log.find("[TTS]");
    if (at == std::string::npos) return "";
    // The count includes the newline, to match tts_line. For the log "x[TTS] a\n" the tag is at 1
    // and the newline at 8, so 8 characters are taken: "[TTS] a\n".
    return log.substr(at, log.find('\n', at) - at + 1);
}

// One request target and the four values expected in its "[TTS]" line. A target that leaves a
// parameter out expects its default: "Hello world.", "output.wav", 1.00 and -1.
struct QueryCase {
    const char* target;
    const char* text;
    const char* file;
    const char* speed;
    int speaker;
};

// The rows separate a missing value from an unusable one: without a speaker the line shows -1,
// with "abc" it shows 0, and 99999999999 stops at the largest int. Likewise an absent speed is
// 1.00 but "fast" is 0.00. In texts, "50%" and "%4" are too short to be escapes and stay, while
// "%zz" is no hex number and yields a NUL, so "ab%zzcd" ends as "ab".
const QueryCase kQueryCases[] = {
    {"/tts", "Hello world.", "output.wav", "1.00", -1},
    {"/tts?", "Hello world.", "output.wav", "1.00", -1},
    {"/tts?text=a+b%21", "a b!", "output.wav", "1.00", -1},
    {"/tts?text=a%26b", "a&b", "output.wav", "1.00", -1},
    {"/tts?text=a=b", "a=b", "output.wav", "1.00", -1},
    {"/tts?text=50%", "50%", "output.wav", "1.00", -1},
    {"/tts?text=%4", "%4", "output.wav", "1.00", -1},
    {"/tts?text=%zz", "", "output.wav", "1.00", -1},
    {"/tts?text=", "", "output.wav", "1.00", -1},
    {"/tts?text=ab%zzcd", "ab", "output.wav", "1.00", -1},
    {"/tts?text=a%00b", "a", "output.wav", "1.00", -1},
    {"/tts?text=%41%42c", "ABc", "output.wav", "1.00", -1},
    {"/tts?text=%2B+", "+ ", "output.wav", "1.00", -1},    // one pass: an escaped '+' stays
    {"/tts?text=%2541", "%41", "output.wav", "1.00", -1},  // one pass: no double decoding
    {"/tts?text=%-1x",
     "\xff"
     "x",
     "output.wav", "1.00", -1},
    {"/tts?text=%+4", "\\x04", "output.wav", "1.00", -1},  // logged escaped
    {"/tts?text=1&text=2", "1", "output.wav", "1.00", -1},
    {"/tts?atext=1&text=2", "2", "output.wav", "1.00", -1},
    {"/tts?&&text=3", "3", "output.wav", "1.00", -1},
    {"/tts?Text=4", "Hello world.", "output.wav", "1.00", -1},
    {"/tts?text", "Hello world.", "output.wav", "1.00", -1},
    {"/tts?text&text=5", "5", "output.wav", "1.00", -1},
    {"/tts?%74ext=6", "Hello world.", "output.wav", "1.00", -1},  // names are not decoded
    {"/tts?speed=fast", "Hello world.", "output.wav", "0.00", -1},
    {"/tts?speed=1.5", "Hello world.", "output.wav", "1.50", -1},
    {"/tts?speed=2.5xyz", "Hello world.", "output.wav", "2.50", -1},
    {"/tts?speed=%2D2.25", "Hello world.", "output.wav", "-2.25", -1},
    {"/tts?speed=+3", "Hello world.", "output.wav", "3.00", -1},  // '+' decodes to a space
    {"/tts?speed=%2B3", "Hello world.", "output.wav", "3.00", -1},
    {"/tts?speed=0x1p1", "Hello world.", "output.wav", "2.00", -1},
    {"/tts?speed=.5", "Hello world.", "output.wav", "0.50", -1},
    {"/tts?speed=1e999", "Hello world.", "output.wav", "inf", -1},
    {"/tts?speed=1e-999", "Hello world.", "output.wav", "0.00", -1},
    {"/tts?speed=", "Hello world.", "output.wav", "0.00", -1},
    {"/tts?speaker=abc", "Hello world.", "output.wav", "1.00", 0},
    {"/tts?speaker=7", "Hello world.", "output.wav", "1.00", 7},
    {"/tts?speaker=-3x", "Hello world.", "output.wav", "1.00", -3},
    {"/tts?speaker=%2B12", "Hello world.", "output.wav", "1.00", 12},
    {"/tts?speaker=99999999999", "Hello world.", "output.wav", "1.00", 2147483647},
    {"/tts?fileName=my%20voice.wav", "Hello world.", "my voice.wav", "1.00", -1},
    {"/tts?fileName=a.wav&fileName=b.wav", "Hello world.", "a.wav", "1.00", -1},
    {"/tts?speaker=1&speed=2&fileName=out/c.WAV&text=last", "last", "out/c.WAV", "2.00", 1},
    {"/tts?text=hi&fileName=x.wav&speed=0.8&speaker=2#frag", "hi", "x.wav", "0.80", 2},
};

TEST(HttpRequestInterpret, QueryParametersReachSynthesisDecoded) {
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.target);
        Interpreted r =
            interpret(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:5002\r\n\r\n");
        // With no voice loaded, 500 is the sign that the request was accepted and got as far as
        // synthesis. A 400 or 403 would mean it was refused on the way.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "TTS synthesis failed");
        EXPECT_FALSE(r.stop);
        EXPECT_EQ(first_tts_line(r.log), tts_line(c.text, c.file, c.speed, c.speaker));
    }
}

// Control characters from a peer never reach the operator's terminal as they
// are: a decoded newline would forge a line, an escape byte drive the
// terminal. Other bytes, UTF-8 included, stay.
TEST(HttpRequestInterpret, ControlCharactersAreEscapedInTheLogLine) {
    // The text and file columns hold the logged form. Newline, carriage return and tab get their
    // short escapes, other control bytes a two-digit hex one, 0x7f included, while "~" (0x7e) and
    // the two bytes of an accented letter pass unchanged. A backslash sent by the client is not
    // doubled, so "\n" in the log can also be those two characters as typed.
    const struct {
        const char* query;
        const char* text;
        const char* file;
    } rows[] = {
        {"text=x%0aServer%20stopped.", "x\\nServer stopped.", "output.wav"},
        {"text=%1b[2J%0d%09end", "\\x1b[2J\\r\\tend", "output.wav"},
        {"text=%01%1f%20%7e%7f%c3%a9", "\\x01\\x1f ~\\x7f\xc3\xa9", "output.wav"},
        {"text=a\\nb&fileName=x%0a%1b.wav", "a\\nb", "x\\n\\x1b.wav"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        Interpreted r = interpret(std::string("GET /tts?") + row.query + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, 500);
        // first_tts_line stops at the first newline, so a raw newline in the text would shorten
        // the line to its start and fail this comparison.
        EXPECT_EQ(first_tts_line(r.log), tts_line(row.text, row.file, "1.00", -1));
    }
}

// Who may ask. A Host the service does not answer to is refused whatever the
// route; a browser's cross-site request is refused where it would act. A
// refusal does nothing: no "[TTS]" line, no stop.
TEST(HttpRequestInterpret, HostsAndBrowserRequestsTheServiceRefuses) {
    const char* const added[] = {"tts.example"};
    HttpHostPolicy network;  // listening beyond loopback, on a machine named "mybox"
    network.machine_name = "mybox";
    network.allowed = added;
    // The count belongs to the array above: a name added there is only covered when this number
    // grows with it.
    network.allowed_count = 1;
    // A copy, so both policies know the same machine name and the same added name and differ in
    // one flag. That flag alone makes "mybox" 200 under network and 403 under loopback, while
    // "tts.example" is answered under both.
    HttpHostPolicy loopback = network;
    loopback.loopback_only = true;
    // Longer than any DNS name can be (253 characters). It has to get the same 403 as any other
    // unknown host.
    const std::string long_name(300, 'a');
    struct Row {
        const char* route;
        // Each header brings its own line end, since the loop below adds only the blank line that
        // closes the block. An empty string is therefore a request without headers.
        std::string headers;
        const HttpHostPolicy* policy;
        int status;  // 500: accepted (no voice is loaded), 200 for the others
    };
    const Row rows[] = {
        // Hosts, on /ping.
        {"/ping", "", &network, 200},  // an HTTP/1.0 client
        {"/ping", "Host:\r\n", &network, 200},
        {"/ping", "Host: 127.0.0.1:5002\r\n", &loopback, 200},
        {"/ping", "Host: 192.168.1.20\r\n", &network, 200},
        {"/ping", "Host: [::1]:5002\r\n", &loopback, 200},
        {"/ping", "Host: LocalHost.\r\n", &loopback, 200},
        {"/ping", "Host: a.localhost:80\r\n", &loopback, 200},
        {"/ping", "Host: mybox:5002\r\n", &network, 200},
        {"/ping", "Host: MYBOX\r\n", &network, 200},
        {"/ping", "Host: mybox\r\n", &loopback, 403},
        {"/ping", "Host: tts.example\r\n", &loopback, 200},
        {"/ping", "hOsT:  evil.example \r\n", &network, 403},
        {"/ping", "Host: evil.example\r\n", &loopback, 403},
        {"/ping", "Host: localhost.evil.example\r\n", &network, 403},
        {"/ping", "Host: 127.0.0.1.evil.example\r\n", &network, 403},
        {"/ping", "Host: mybox:x\r\n", &network, 403},
        {"/ping", "Host: :5002\r\n", &network, 403},
        {"/ping", "Host: 127.0.0.1\r\nHost: evil.example\r\n", &network, 403},
        {"/ping", "Host: " + long_name + "\r\n", &network, 403},
        // A field name followed by white space is malformed: a proxy might
        // read "Host : evil.example" as the Host, or as no Host at all.
        {"/ping", "Host : evil.example\r\n", &network, 400},
        {"/ping", "X-Other\t: 1\r\n", &network, 400},
        {"/version", "Host: evil.example\r\n", &network, 403},
        {"/tts", "Host: evil.example\r\n", &network, 403},
        {"/shutdown", "Host: evil.example\r\n", &network, 403},
        // Browsers' requests, on a Host that is answered.
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", &network, 403},
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-site\r\n", &network, 403},
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: Cross-Site\r\n", &network, 403},
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", &network, 500},
        // Given twice, either could be the one the browser sent.
        {"/tts",
         "Host: 127.0.0.1:5002\r\nOrigin: http://evil.example\r\n"
         "Origin: http://127.0.0.1:5002\r\n",
         &network, 403},
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n",
         &network, 403},
        {"/tts", "Host: 127.0.0.1\r\nSec-Fetch-Site: none\r\n", &network, 500},
        {"/tts", "Host: 127.0.0.1:5002\r\nOrigin: http://evil.example\r\n", &network, 403},
        {"/tts", "Host: 127.0.0.1:5002\r\nOrigin: null\r\n", &network, 403},
        {"/tts", "Host: 127.0.0.1:5002\r\nOrigin: http://127.0.0.1:5002\r\n", &network, 500},
        {"/tts", "Host: 127.0.0.1:5002\r\nOrigin: https://127.0.0.1:5002\r\n", &network, 403},
        {"/tts", "Origin: http://127.0.0.1:5002\r\n", &network, 403},
        {"/shutdown", "Host: localhost\r\nSec-Fetch-Site: cross-site\r\n", &network, 403},
        {"/shutdown", "Host: localhost\r\nOrigin: http://evil.example\r\n", &network, 403},
        {"/shutdown", "Host: localhost:5002\r\nOrigin: http://LOCALHOST:5002\r\n", &network, 200},
        // Answers a page can only read from a Host that is answered anyway.
        {"/ping", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", &network, 200},
        {"/version", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", &network, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.route) + " " + row.headers);
        const std::string target = std::strcmp(row.route, "/tts") == 0 ? "/tts?text=hi" : row.route;
        Interpreted r =
            interpret("GET " + target + " HTTP/1.1\r\n" + row.headers + "\r\n", *row.policy);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 403 || row.status == 400) {
            EXPECT_EQ(r.body, row.status == 403 ? "Forbidden" : "Bad Request");
            EXPECT_FALSE(r.stop);
            // An empty log shows that the refusal came before synthesis was tried, which the
            // status alone would not prove.
            EXPECT_EQ(r.log, "");
        }
        // Checked for every row, so a refused /shutdown that still raised the stop flag would
        // fail, as would any other route that raised it.
        EXPECT_EQ(r.stop, row.status == 200 && std::strcmp(row.route, "/shutdown") == 0);
    }
}

// The limits are 4095 characters for the text, 511 for the file name and 31 for the speed, counted
// on the raw query. Cutting before decoding means that escaped text holds fewer characters than
// plain text.
TEST(HttpRequestInterpret, ValuesAreCutBeforeDecoding) {
    struct Cut {
        std::string query;
        std::string text;
        std::string file;
        std::string speed;
    };
    // Each escape takes three characters, so 1365 of them fill the 4095 exactly and the text
    // decodes to 1365 letters.
    const std::string escapes_1365 = [] {
        std::string s;
        for (int i = 0; i < 1365; i++) s += "%41";
        return s;
    }();
    // In the speed row, 30 zeros and "15" make 32 characters. The cut leaves the zeros and the
    // "1", which reads as 1.00, where the whole value would have been 15.00. The file name row has
    // 507 + 4 = 511 characters, the longest that still keeps its ending.
    const Cut cuts[] = {
        {"text=" + std::string(5000, 'a'), std::string(4095, 'a'), "output.wav", "1.00"},
        {"text=" + std::string(4095, 'a') + "&text=b", std::string(4095, 'a'), "output.wav",
         "1.00"},
        // The cut leaves "%4", which has too few characters to be an escape.
        {"text=" + std::string(4093, 'a') + "%41", std::string(4093, 'a') + "%4", "output.wav",
         "1.00"},
        // 4095 characters before decoding hold 1365 escapes; a 1366th is cut off.
        {"text=" + escapes_1365 + "%42", std::string(1365, 'A'), "output.wav", "1.00"},
        {"fileName=" + std::string(507, 'f') + ".wav", "Hello world.",
         std::string(507, 'f') + ".wav", "1.00"},
        {"speed=" + std::string(30, '0') + "15", "Hello world.", "output.wav", "1.00"},
    };
    for (const Cut& c : cuts) {
        // Only the start of the query goes into the trace, as a failure would otherwise print
        // thousands of characters.
        SCOPED_TRACE(c.query.substr(0, 40));
        // The longest query is about 5000 characters, well inside the request buffer, so it is the
        // limit on each value that cuts here and not the one on the request.
        Interpreted r = interpret("GET /tts?" + c.query + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(first_tts_line(r.log), tts_line(c.text, c.file, c.speed, -1));
    }
    // 512 characters of file name are cut to 511, which no longer ends in ".wav".
    Interpreted r =
        interpret("GET /tts?fileName=" + std::string(508, 'f') + ".wav HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 400);
}

TEST(HttpRequestInterpret, RequestsBeyondTheBufferAreSeenUpTo8191Bytes) {
    // The space after the path is byte 8192: never received, so no space.
    std::string target = "/tts?text=" + std::string(8192 - 4 - 10, 'a');
    // "GET " and the 8188 characters of the target make 8192 bytes, of which interpret keeps 8191.
    // Even the last "a" is lost, and with no space after the path the request is refused instead
    // of being spoken in shortened form.
    Interpreted r = interpret("GET " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Bad Request");
    EXPECT_EQ(r.log, "");
}

// Covers the answers given without synthesis. An unknown method gives 405, a GET whose path is not
// ended by a space gives 400, and a complete path that matches no route gives 404. The paths are
// compared exactly, with case, trailing slash and escapes left as sent, but without the query.
TEST(HttpRequestInterpret, RoutesAndEarlyAnswers) {
    struct Row {
        // A std::string because two rows contain a NUL. They pass their length, 23 and 11, since
        // the text would otherwise end at that NUL.
        std::string request;
        int status;
        const char* body;
        bool stop;
    };
    // In the row without a version, the first space comes after "Host:", so the path is
    // "/ping\r\nHost:" and no route matches. In the row with a NUL inside, the received text ends
    // before any space is seen, hence 400 and not 404.
    const Row rows[] = {
        {"GET /ping HTTP/1.1\r\n\r\n", 200, "i am ok", false},
        {"GET /version HTTP/1.1\r\n\r\n", 200, "1.0.0-c", false},
        {"GET /shutdown HTTP/1.1\r\n\r\n", 200, "Shutting down...", true},
        {"GET /shutdown?now=1 HTTP/1.1\r\n\r\n", 200, "Shutting down...", true},
        {"GET /ping?x=1 HTTP/1.1\r\n\r\n", 200, "i am ok", false},
        {"GET /ping HTTP/1.1", 200, "i am ok", false},
        {"GET /ping/ HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"GET /PING HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"GET /%70ing HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"GET  HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"GET /tts/ HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        // The first space anywhere ends the path, even inside a header.
        {"GET /ping\r\nHost: localhost\r\n\r\n", 404, "Not Found", false},
        {"GET /ping", 400, "Bad Request", false},
        {"GET /pi", 400, "Bad Request", false},
        {std::string("GET /ping\0 HTTP/1.1\r\n\r\n", 23), 400, "Bad Request", false},
        {"GET ", 400, "Bad Request", false},
        {"POST /tts HTTP/1.1\r\n\r\n", 405, "Method Not Allowed", false},
        // Without voices (tts_start_server), the audio route is none; and
        // there a POST is no GET.
        {"GET /speak?text=Hi HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"GET /voices HTTP/1.1\r\n\r\n", 404, "Not Found", false},
        {"POST /speak HTTP/1.1\r\nContent-Length: 2\r\n\r\nHi", 405, "Method Not Allowed", false},
        {"POST /speakers HTTP/1.1\r\n\r\n", 405, "Method Not Allowed", false},
        {"get /ping HTTP/1.1\r\n\r\n", 405, "Method Not Allowed", false},
        {"GET", 405, "Method Not Allowed", false},
        {"GET\t/ping HTTP/1.1\r\n\r\n", 405, "Method Not Allowed", false},
        {std::string("\0GET /ping ", 11), 405, "Method Not Allowed", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Interpreted r = interpret(row.request);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        EXPECT_EQ(r.stop, row.stop);
        // None of these answers writes to standard error, not even an accepted /shutdown.
        EXPECT_EQ(r.log, "");
    }
}

// Calls the parser directly, without dispatch, to show which of its results lead to which answer.
// It must stay silent, because logging belongs to the route that acts.
TEST(HttpRequestParse, MethodPathAndParametersComeOutWithoutOutput) {
    struct Row {
        std::string request;
        // Zero stands for a method that was not recognised, which includes the lower-case "post".
        // "GET /ping" without a closing space keeps its method but has no path, and that
        // difference separates 400 from 405 in the route test.
        unsigned method;
        const char* path;  // null: none
        const char* query;
    };
    const Row rows[] = {
        {"GET /ping HTTP/1.1\r\n\r\n", HTTP_GET, "/ping", ""},
        {"GET /version?x HTTP/1.1\r\n\r\n", HTTP_GET, "/version", "x"},
        {"GET /ping", HTTP_GET, nullptr, ""},
        {"PUT /ping HTTP/1.1\r\n\r\n", 0, nullptr, ""},
        {"POST /speak?rate=2 HTTP/1.1\r\n\r\n", HTTP_POST, "/speak", "rate=2"},
        {"HEAD /ping HTTP/1.1\r\n\r\n", HTTP_HEAD, "/ping", ""},
        {"OPTIONS * HTTP/1.1\r\n\r\n", HTTP_OPTIONS, "*", ""},
        {"post /speak HTTP/1.1\r\n\r\n", 0, nullptr, ""},
    };
    static HttpRequest r;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        // Clears the previous row's request as well. Without this, a shorter request would be
        // followed by the tail of a longer one, and the copy below adds no terminator of its own.
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.bytes, row.request.data(), row.request.size());
        FdCapture err;
        const HttpParsed p = http_request_parse(r);
        EXPECT_EQ(p.method, row.method);
        // Without a path the query column is not compared, so its value in those rows has no
        // effect.
        if (row.path == nullptr) {
            EXPECT_EQ(p.path, nullptr);
        } else {
            ASSERT_NE(p.path, nullptr);
            EXPECT_STREQ(p.path, row.path);
            EXPECT_STREQ(p.query, row.query);
        }
        EXPECT_EQ(err.text(), "");
    }

    // A refused name is still read: refusing it is the route's job.
    const std::string tts = "GET /tts?speaker=%2B7&speed=0x1p-1&fileName=../x.wav HTTP/1.1";
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.bytes, tts.data(), tts.size());
    FdCapture err;
    const HttpParsed parsed = http_request_parse(r);
    // Works on the query found by the parse, so it has to come second. It decodes and converts the
    // values but does not judge them.
    const HttpTtsParams p = http_tts_params(r, parsed.query);
    EXPECT_EQ(err.text(), "");
    EXPECT_STREQ(p.text, "Hello world.");
    EXPECT_STREQ(p.file_name, "../x.wav");
    // 0x1p-1 is 1 times 2 to the power of -1, so 0.5, which a float holds exactly. That is why
    // plain equality is enough here.
    EXPECT_EQ(p.speed, 0.5f);
    EXPECT_EQ(p.speaker, 7);
}

// Checks the two steps that find a body: http_header_end gives the offset where it starts, and
// http_content_length reads its size from the headers before that offset.
TEST(HttpRequestParse, TheBodyLengthComesFromOneContentLengthHeader) {
    struct Row {
        const char* head;  // the header block
        const char* body;  // what follows it
        // 1 means a usable length, 0 that no header announces a body, and -1 that the headers
        // announce one in a way that cannot be used.
        int known;         // http_content_length's result
        long long length;
    };
    // Two Content-Length headers give -1 even when they agree, and so does any Transfer-Encoding.
    // The 20-digit value is larger than a long long can hold and is refused, not clamped. In the
    // second row the header says 7 though only the 4 bytes of "body" follow: the length is
    // reported as declared, without a look at what has arrived.
    const Row rows[] = {
        {"POST /speak HTTP/1.1\r\nContent-Length: 12\r\n\r\n", "Hello there.", 1, 12},
        {"POST /speak HTTP/1.1\nCONTENT-length:7\n\n", "body", 1, 7},
        {"POST /speak HTTP/1.1\r\ncontent-length: \t0 \r\n\r\n", "", 1, 0},
        {"POST /speak HTTP/1.1\r\nHost: x\r\n\r\n", "", 0, 0},
        {"POST /speak HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", "", -1, 0},
        {"POST /speak HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "", -1, 0},
        {"POST /speak HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "", -1, 0},
        {"POST /speak HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "", -1, 0},
        {"POST /speak HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "", -1, 0},
        // A header named like it is not it.
        {"POST /speak HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", "", 0, 0},
    };
    for (const Row& row : rows) {
        const std::string request = std::string(row.head) + row.body;
        SCOPED_TRACE(request);
        // The result is the offset just past the blank line, and bare newlines count as line ends
        // too. For the second row that is 20 + 1 + 16 + 2 = 39, the length of the head.
        const int end = http_header_end(request.data(), static_cast<int>(request.size()));
        EXPECT_EQ(end, static_cast<int>(std::strlen(row.head)));
        long long length = 0;
        // Passing the header end as the size keeps the body out of the search, so text in a body
        // cannot pass for a header.
        EXPECT_EQ(http_content_length(request.data(), end, &length), row.known);
        if (row.known == 1) {
            EXPECT_EQ(length, row.length);
        }
    }
    const char* open = "POST /speak HTTP/1.1\r\nContent-Length: 5\r\n";
    // Without the blank line there is no end yet, and -1 tells this apart from every real offset.
    EXPECT_EQ(http_header_end(open, static_cast<int>(std::strlen(open))), -1);
}

TEST(HttpFileName, OnlyRelativeWavPathsInsideTheWorkingDirectoryAreAllowed) {
    // Dots are harmless as long as they are only part of a segment, as in "a..b.wav" or "..a.wav",
    // and a single "." segment is accepted. Both slashes separate segments, and the ending is
    // compared without regard to case.
    const char* allowed[] = {
        "greeting.wav",
        "my voice.wav",
        "out/a.wav",
        "X.WAV",
        "a.Wav",
        "a..b.wav",
        "./a.wav",
        ".wav",
        "..a.wav",
        "out\\a.wav",
        "a/./b/c.wav",
        // Near the device names, but none of them.
        "console.wav",
        "nul_.wav",
        "COM10.wav",
        "COMa.wav",
        "lpt.wav",
        "xcon.wav",
        "a.con.wav",
        "out/null.wav",
    };
    for (const char* name : allowed) EXPECT_EQ(http_file_name_allowed(name), 1) << name;

    // Any ".." segment is refused, even where the path would end up inside again, as in
    // "out/../x.wav". Segments such as "..." or ".. " go the same way, since Windows drops
    // trailing dots and spaces from names. A colon is refused anywhere because it can mark a drive
    // or an alternate data stream. Device names count in every segment, up to the first dot and
    // without surrounding spaces, so "aux.x.wav" is refused while "a.con.wav" is allowed.
    // Superscript digits count as port numbers, in Latin-1 and in UTF-8.
    const char* refused[] = {
        "",
        "x",
        "wav",
        ".wa",
        "x.txt",
        "x.wav.txt",
        "x.wav ",
        "x.wav.",
        "xwav",
        "/tmp/x.wav",
        "/x.wav",
        "\\x.wav",
        "\\\\host\\share\\x.wav",
        "C:x.wav",
        "c:\\x.wav",
        "C:/x.wav",
        "a:b.wav",
        "x.wav:s.wav",
        "../x.wav",
        "..\\x.wav",
        "out/../x.wav",
        "out/../../x.wav",
        "out\\..\\x.wav",
        "a/../b.wav",
        "a/..",
        "..",
        ".../x.wav",
        ".. /x.wav",
        "a/. ./b.wav",
        // Windows opens its devices under these names, whatever follows.
        "NUL.wav",
        "con.wav",
        "Con .wav",
        " nul.wav",
        "aux.x.wav",
        "out/PRN.wav",
        "COM1.wav",
        "lpt9.wav",
        "COM\xB9.wav",
        "LPT\xC2\xB2.wav",
        "CONIN$.wav",
        "conout$.wav",
        "nul/a.wav",
    };
    for (const char* name : refused) EXPECT_EQ(http_file_name_allowed(name), 0) << name;
}

TEST(HttpRequestInterpret, RefusedFileNamesAnswer400WithoutSynthesis) {
    // These pass through the query, so they show that the name is checked after decoding:
    // "%2E%2E%2F" is refused as "../" and "%5C" as a backslash. An empty fileName is refused as
    // well and does not fall back to "output.wav".
    const char* queries[] = {
        "fileName=",
        "fileName=%2E%2E%2Fescape.wav",
        "fileName=..%5Cescape.wav",
        "fileName=/etc/kelvomar.wav",
        "fileName=%2Fetc%2Fkelvomar.wav",
        "fileName=C:%5Cx.wav",
        "fileName=voice.onnx",
        "fileName=voice.onnx.json",
        "fileName=a%00.wav",  // the name ends at the decoded NUL: "a"
        "fileName=NUL.wav",
        "fileName=out%5CCOM%B9.wav",
        "text=hi&fileName=out/../../x.wav&speed=1",
    };
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        Interpreted r = interpret(std::string("GET /tts?") + q + " HTTP/1.1\r\n\r\n");
        // An accepted name would give 500 here, so 400 shows that the name itself was the reason.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Bad Request");
        EXPECT_EQ(r.log, "");  // neither the "[TTS]" line nor a synthesis message
    }
}

TEST(HttpPercentDecode, DecodesInPlaceInOnePass) {
    struct Row {
        const char* in;
        std::string out;
    };
    // An escape reads its two characters as a base-16 number in the manner of strtol: "% f" skips
    // the space and gives 15, "%-1" gives -1 and so the byte 0xff. Where no number can be read, as
    // in "%zz", or only a zero, as in "%0x", the byte is NUL and the value ends there. A "%" with
    // fewer than two characters after it stays as it is.
    const Row rows[] = {
        {"", ""},
        {"abc", "abc"},
        {"a+b", "a b"},
        {"%20", " "},
        {"%2b%2B", "++"},
        {"%", "%"},
        {"%4", "%4"},
        {"x%4", "x%4"},
        {"%41%", "A%"},
        {"%zz", std::string()},
        {"%0x", std::string()},
        {"% f", "\x0f"},
        {"%ff", "\xff"},
        {"%-1", "\xff"},
        {"%%41", std::string()},  // "%4" is no number: a NUL ends the value
    };
    for (const Row& row : rows) {
        char buf[64];
        std::strcpy(buf, row.in);
        // Decoding can share one buffer because three characters become one, so the result is
        // never longer than the input.
        http_percent_decode(buf);
        EXPECT_EQ(std::string(buf), row.out) << row.in;
    }
}

TEST(HttpQueryParam, FindsOnlyWholeNamesAtSegmentStarts) {
    // One byte more than the 7 passed below: the limit counts the characters of the value, and the
    // terminating NUL comes on top.
    char value[8];
    std::strcpy(value, "keep");
    // Neither segment fits: "xa" only ends in the name, and the last "a" has no "=". The buffer
    // stays untouched when nothing is found, so a caller can place a default in it beforehand.
    EXPECT_EQ(http_query_param("xa=1&a", "a", value, 7), 0);
    EXPECT_STREQ(value, "keep");
    EXPECT_EQ(http_query_param("b=2&a=3&a=4", "a", value, 7), 1);
    EXPECT_STREQ(value, "3");
    EXPECT_EQ(http_query_param("a=123456789", "a", value, 7), 1);
    EXPECT_STREQ(value, "1234567");
    // An empty value counts as found and replaces what was in the buffer. This is why "/tts?text="
    // has an empty text in kQueryCases, while "/tts?text" keeps the default.
    EXPECT_EQ(http_query_param("a=&b=1", "a", value, 7), 1);
    EXPECT_STREQ(value, "");
}

#if !defined(_WIN32)  // localedef and setenv: the Windows form is in tests/windows
// A host may run with a decimal comma; the speed must still read "1.5" as
// 1.5 and the log line must still print a point.
TEST(HttpRequestInterpret, SpeedIgnoresTheHostLocale) {
    TempDir dir;
    std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
    // The locale is built on the spot, as a machine may not have it installed. Where the tool or
    // its sources are missing, the test is skipped and not failed.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    // glibc looks for locales in this directory, so it must be set before the setlocale call that
    // asks for the new one.
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Makes sure the comma is really in force; otherwise the test could pass without having tried
    // anything. Under this locale a plain strtod would stop at the point and read "1.5" as 1, and
    // printf would write "1,00".
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
    Interpreted r = interpret("GET /tts?speed=1.5 HTTP/1.1\r\n\r\n");
    // The locale belongs to the whole process, so it is set back before the check, and later tests
    // do not run with a decimal comma.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(first_tts_line(r.log), tts_line("Hello world.", "output.wav", "1.50", -1));
}

#endif  // !_WIN32

}  // namespace
