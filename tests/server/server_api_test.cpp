// The exported service entry over real loopback sockets: what it refuses to
// start with, and a started service answering, stopping and starting again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "kelvomar.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// A whole request: the empty line ends the header and there is no body. The tests below expect it
// to be answered even when allowed_hosts lists only another name.
const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Loads the demo voice afresh for each test and prepares parameters that start as they stand, so a
// test changes only the field it is about. Each test frees its services in its own body, before
// TearDown frees the voice they speak with.
class PublicService : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(kelvomar_voice_load(source_path("voices/demo/demo.onnx").c_str(), &vp, &voice_),
                  KELVOMAR_OK);
        kelvomar_server_params_default(&params_);
        // The field takes an array of voices; the address of the one member serves as an array of
        // length 1, so voice_ has to stay in place while params_ is used.
        params_.voices = &voice_;
        params_.voice_count = 1;
    }
    // Runs even when SetUp failed, in which case voice_ may still be null.
    void TearDown() override { kelvomar_voice_free(voice_); }
    kelvomar_voice* voice_ = nullptr;
    kelvomar_server_params params_;
};

// Each row spoils one field of otherwise good parameters, so a refusal can only come from that
// field. The calls after the loop cover null pointers in place of the parameters, the result and
// the service.
TEST_F(PublicService, RefusesWhatItCannotServe) {
    kelvomar_voice* no_voice[] = {nullptr};
    const char* no_names[] = {nullptr};
    struct Row {
        const char* why;
        // A plain function pointer, which a lambda converts to only when it captures nothing; the
        // null arrays are therefore handed in as arguments.
        void (*change)(kelvomar_server_params&, kelvomar_voice**, const char**);
    };
    const Row rows[] = {
        {"no voices",
         [](kelvomar_server_params& p, kelvomar_voice**, const char**) { p.voices = nullptr; }},
        {"zero voices",
         [](kelvomar_server_params& p, kelvomar_voice**, const char**) { p.voice_count = 0; }},
        {"a NULL voice",
         [](kelvomar_server_params& p, kelvomar_voice** v, const char**) { p.voices = v; }},
        {"port -1", [](kelvomar_server_params& p, kelvomar_voice**, const char**) { p.port = -1; }},
        {"port 65536",
         [](kelvomar_server_params& p, kelvomar_voice**, const char**) { p.port = 65536; }},
        {"a host name as address", [](kelvomar_server_params& p, kelvomar_voice**,
                                      const char**) { p.address = "localhost"; }},
        {"a count without names", [](kelvomar_server_params& p, kelvomar_voice**,
                                     const char**) { p.allowed_host_count = 1; }},
        {"a negative count",
         [](kelvomar_server_params& p, kelvomar_voice**, const char** n) {
             // With a non-null array in place, this row differs from the one above, where a count
             // of 1 comes without an array.
             p.allowed_hosts = n;
             p.allowed_host_count = -1;
         }},
        {"struct_size 12",
         [](kelvomar_server_params& p, kelvomar_voice**, const char**) { p.struct_size = 12; }},
        {"struct_size + 1", [](kelvomar_server_params& p, kelvomar_voice**,
                               const char**) { p.struct_size = sizeof p + 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh copy for each row, or one row's bad value would still be there in the next.
        kelvomar_server_params p = params_;
        row.change(p, no_voice, no_names);
        // Starts as a non-null pointer to something that is no service, so the null check below
        // proves that a refused start wrote the result itself.
        kelvomar_server* s = reinterpret_cast<kelvomar_server*>(&p);  // must be reset
        EXPECT_EQ(kelvomar_server_start(&p, &s), KELVOMAR_ERR_ARGUMENT);
        EXPECT_EQ(s, nullptr);
        EXPECT_STRNE(kelvomar_last_error(), "");
    }
    kelvomar_server* s = nullptr;
    EXPECT_EQ(kelvomar_server_start(nullptr, &s), KELVOMAR_ERR_ARGUMENT);
    EXPECT_EQ(kelvomar_server_start(&params_, nullptr), KELVOMAR_ERR_ARGUMENT);
    // With no service the port reads as 0 and the turns as 0, and running is an argument error;
    // stop and free just have to return.
    EXPECT_EQ(kelvomar_server_port(nullptr), 0);
    EXPECT_EQ(kelvomar_server_turns(nullptr), 0u);
    EXPECT_EQ(kelvomar_server_run(nullptr), KELVOMAR_ERR_ARGUMENT);
    kelvomar_server_stop(nullptr);
    kelvomar_server_free(nullptr);
}

// Hosts check their settings against the bounds (the binding does); the
// start holds every host to them, naming the limit beyond them.
TEST_F(PublicService, StartsAtEachEndOfTheBoundsAndNamesALimitPastThem) {
    kelvomar_server_params low, high;
    kelvomar_server_params_bounds(&low, &high);
    // The loop variable is a copy, so low and high keep their values. The voice is filled in
    // because a start without one is refused, as the test above shows.
    for (kelvomar_server_params p : {low, high}) {
        p.voices = &voice_;
        p.voice_count = 1;
        kelvomar_server* s = nullptr;
        EXPECT_EQ(kelvomar_server_start(&p, &s), KELVOMAR_OK) << kelvomar_last_error();
        // Freed without ever having run, which has to work as well.
        kelvomar_server_free(s);
    }
    struct Row {
        void (*change)(kelvomar_server_params&);
        const char* detail;
    };
    // The values lie just past a limit, such as 1025 workers where 1024 is the most, or -1 where 0
    // is the least. NaN needs its own row: every ordered comparison with it is false, so a check
    // written as "below 1 or above 86400" would let it through.
    const Row rows[] = {
        {[](kelvomar_server_params& p) { p.workers = KELVOMAR_SERVER_WORKERS_MAX + 1; },
         "server start: workers 1025 is not 0 to 1024"},
        {[](kelvomar_server_params& p) { p.queue_length = -1; },
         "server start: queue_length -1 is not 0 to 1000000"},
        {[](kelvomar_server_params& p) { p.max_audio_seconds = std::nan(""); },
         "server start: max_audio_seconds nan is not 1 to 86400"},
        {[](kelvomar_server_params& p) { p.max_body_bytes = 0; },
         "server start: max_body_bytes 0 is not 1 to 16777216"},
        {[](kelvomar_server_params& p) { p.connection_ms = KELVOMAR_SERVER_CONNECTION_MS_MAX + 1; },
         "server start: connection_ms 86400001 is not 1 to 86400000"},
        {[](kelvomar_server_params& p) { p.drain_ms = -1; },
         "server start: drain_ms -1 is not 0 to 3600000"},
    };
    for (const Row& row : rows) {
        kelvomar_server_params p = params_;
        row.change(p);
        kelvomar_server* s = nullptr;
        EXPECT_EQ(kelvomar_server_start(&p, &s), KELVOMAR_ERR_ARGUMENT) << row.detail;
        EXPECT_EQ(s, nullptr);
        // The whole message is compared, so it has to name the field, the value given and both
        // limits; rewording it or moving a limit means changing these rows.
        EXPECT_STREQ(kelvomar_last_error(), row.detail);
    }
}

TEST_F(PublicService, AnOccupiedPortIsAFileError) {
    // Holds a port for the length of the test. The address is zeroed, so its port is 0 and the
    // system picks a free one, which getsockname then reads back.
    const int occupier = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(occupier, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(occupier, 1), 0);
    ASSERT_EQ(getsockname(occupier, reinterpret_cast<sockaddr*>(&a), &length), 0);
    // The socket address holds the port in network byte order, the parameters in host order.
    params_.port = ntohs(a.sin_port);
    kelvomar_server* s = nullptr;
    EXPECT_EQ(kelvomar_server_start(&params_, &s), KELVOMAR_ERR_FILE);
    EXPECT_EQ(s, nullptr);
    // The message has to name the port, so that a user can tell which one is taken.
    EXPECT_NE(std::string(kelvomar_last_error()).find(std::to_string(params_.port)),
              std::string::npos);
    close(occupier);
}

// The voice served on "/speak", the names copied, stopped from another
// thread; then run again on the same socket, which closes with the service.
TEST_F(PublicService, ServesItsVoiceUntilStoppedAndRunsAgain) {
    // Filled by the callback through its user pointer and read only after both runs were joined,
    // so it needs no lock.
    struct Heard {
        int port = 0;
        int calls = 0;
    } heard;
    params_.on_listening = [](int port, void* user) {
        static_cast<Heard*>(user)->port = port;
        static_cast<Heard*>(user)->calls++;
    };
    params_.user = &heard;
    const char* names[] = {"speech.example"};
    params_.allowed_hosts = names;
    params_.allowed_host_count = 1;
    kelvomar_server* s = nullptr;
    ASSERT_EQ(kelvomar_server_start(&params_, &s), KELVOMAR_OK);
    // The port is known before any run. The thread below may not have entered its run when the
    // first client connects, which works because the socket belongs to the service and not to the
    // run.
    const int port = kelvomar_server_port(s);
    ASSERT_GT(port, 0);
    names[0] = "changed.example";  // the service keeps its own copy
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::thread served([s] { EXPECT_EQ(kelvomar_server_run(s), KELVOMAR_OK); });
        EXPECT_EQ(exchange(port, kPing), http_answer(200, "i am ok"));
        // The Host header decides: the name given at the start is answered, while the one written
        // over it afterwards gets 403. Had the service kept the caller's array, the two results
        // would be swapped.
        EXPECT_EQ(exchange(port, "GET /ping HTTP/1.1\r\nHost: speech.example\r\n\r\n"),
                  http_answer(200, "i am ok"));
        EXPECT_EQ(exchange(port, "GET /ping HTTP/1.1\r\nHost: changed.example\r\n\r\n"),
                  http_answer(403, "Forbidden"));
        const std::string audio =
            exchange(port, "GET /speak?text=Hello. HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The first 15 characters are exactly "HTTP/1.1 200 OK"; the headers and the audio after
        // them are not compared byte for byte.
        EXPECT_EQ(audio.compare(0, 15, "HTTP/1.1 200 OK"), 0);
        EXPECT_NE(audio.find("RIFF"), std::string::npos);
        // Stop makes the run return, and the join waits for that, so the second pass never has two
        // runs on one service.
        kelvomar_server_stop(s);
        served.join();
    }
    // One call for each run and none for the start itself.
    EXPECT_EQ(heard.calls, 2);
    EXPECT_EQ(heard.port, port);
    kelvomar_server_free(s);
    // Freeing the service closed the socket, so the client can no longer connect and exchange
    // gives its marker text.
    EXPECT_EQ(exchange(port, kPing), "(no connection)");
}

TEST_F(PublicService, AStopBeforeTheRunEndsItAtOnce) {
    kelvomar_server* s = nullptr;
    ASSERT_EQ(kelvomar_server_start(&params_, &s), KELVOMAR_OK);
    // The stop has to be remembered: nothing else would end the run below, and the test would
    // hang.
    kelvomar_server_stop(s);
    EXPECT_EQ(kelvomar_server_run(s), KELVOMAR_OK);
    kelvomar_server_free(s);
}

// A watchdog's measure: the loop's count moves while it runs, with no client
// at all, and stands still once the run ended.
TEST_F(PublicService, ItsLoopTurnsWhileItRunsIdle) {
    kelvomar_server* s = nullptr;
    ASSERT_EQ(kelvomar_server_start(&params_, &s), KELVOMAR_OK);
    EXPECT_EQ(kelvomar_server_turns(s), 0u);
    std::thread served([s] { EXPECT_EQ(kelvomar_server_run(s), KELVOMAR_OK); });
    // Three turns take about two seconds when nothing comes; 30 at most.
    for (int i = 0; i < 3000 && kelvomar_server_turns(s) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(kelvomar_server_turns(s), 3u);
    kelvomar_server_stop(s);
    served.join();
    // Read after the join, when the run has returned. The wait that follows is longer than one
    // idle turn, so a loop still going would move the count.
    const unsigned long ended = kelvomar_server_turns(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(kelvomar_server_turns(s), ended);
    kelvomar_server_free(s);
}

}  // namespace
