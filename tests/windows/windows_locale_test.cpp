// A Windows host may run in a locale with a decimal comma (setlocale with a
// German locale name): the configuration's numbers and the request's speed
// must read and print as in the "C" locale all the same. The Linux tree checks
// the same with a locale built by localedef.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/voice_config.h"
#include "server/http_exchange.h"
#include "server/http_parse.h"
#include "server/http_routes.h"
#include "server/http_service.h"
#include "test_support.h"

namespace {

// Sets a decimal-comma locale for the object's lifetime.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"German_Germany.1252", "de-DE", "German"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                active_ = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
                if (active_) return;
            }
        }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

TEST(WindowsLocale, ConfigurationNumbersIgnoreTheHostLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no German locale here";
    // The host's locale is in force: the plain conversion stops at '.'.
    ASSERT_EQ(std::strtof("0.5", nullptr), 0.0f);

    VoiceConfig config;
    ASSERT_EQ(voice_config_parse(R"({"audio": {"sample_rate": 16000},
        "inference": {"noise_scale": 0.5, "length_scale": 1.25, "noise_w": 2.5e-1},
        "phoneme_id_map": {"a": [5]}})",
                                 &config),
              0);
    EXPECT_EQ(config.noise_scale, 0.5f);
    EXPECT_EQ(config.length_scale, 1.25f);
    EXPECT_EQ(config.noise_w, 0.25f);
    EXPECT_EQ(config.sample_rate, 16000);
    EXPECT_EQ(config.phoneme_id_map_count, 1);
}

TEST(WindowsLocale, RequestSpeedIgnoresTheHostLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no German locale here";
    static HttpRequest request;
    std::memset(&request, 0, sizeof request);
    const char text[] = "GET /tts?speed=1.5&fileName=a.wav HTTP/1.1\r\n\r\n";
    std::memcpy(request.bytes, text, sizeof text);
    static HttpService service;  // tts_start_server's: no voices
    FdCapture err;
    const HttpParsed parsed = http_request_parse(request);
    const std::string no_body;
    HttpReply reply = http_dispatch(HttpCall{service, request, parsed, no_body, "127.0.0.1:1"});
    ASSERT_TRUE(static_cast<bool>(reply.work));
    // What a worker does with it, here on the test's thread.
    HttpExchange exchange;
    reply.work(exchange);
    EXPECT_EQ(exchange.status, 500);  // no voice is loaded
    const std::string log = err.text();
    EXPECT_EQ(
        log.compare(
            0, std::strlen("[TTS] text=\"Hello world.\" file=\"a.wav\" speed=1.50 speaker=-1\n"),
            "[TTS] text=\"Hello world.\" file=\"a.wav\" speed=1.50 speaker=-1\n"),
        0)
        << log;
}

}  // namespace
