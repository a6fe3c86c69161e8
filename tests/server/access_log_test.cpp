// The line logged for each request: its fields in order, and nothing a peer
// could use to forge or break a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvomar.h"
#include "server/access_log.h"

namespace {

TEST(AccessLog, SaysWhoAskedWhatAndHowItWent) {
    const struct {
        AccessRecord record;
        const char* line;
    } cases[] = {
        {{"127.0.0.1:50312", "POST", "/v1/audio/speech", 200, 1.2036, 48044},
         "[HTTP] 127.0.0.1:50312 POST /v1/audio/speech 200 1.204s 48044B"},
        {{"10.0.0.2:1", "GET", "/ping", 200, 0.0, 0}, "[HTTP] 10.0.0.2:1 GET /ping 200 0.000s 0B"},
        // A method a peer made up, with a line break, shows as "-".
        {{"10.0.0.2:1", "GET\n[TTS] forged", "-", 405, 0.0, 90},
         "[HTTP] 10.0.0.2:1 - - 405 0.000s 90B"},
        {{"10.0.0.2:1", "get", "-", 405, 0.0, 90}, "[HTTP] 10.0.0.2:1 - - 405 0.000s 90B"},
        {{"10.0.0.2:1", "", "-", 400, 0.0, 90}, "[HTTP] 10.0.0.2:1 - - 400 0.000s 90B"},
    };
    for (const auto& c : cases) EXPECT_EQ(access_log_format(c.record), c.line);
}

struct Lines {
    std::vector<std::pair<int, std::string>> got;
};

void catch_line(int level, const char* line, void* user) {
    static_cast<Lines*>(user)->got.emplace_back(level, line);
}

TEST(AccessLog, ServerFailuresAreWarnings) {
    Lines lines;
    kelvomar_set_log_callback(catch_line, &lines);
    access_log({"127.0.0.1:2", "GET", "/speak", 200, 0.5, 10});
    access_log({"127.0.0.1:2", "GET", "/speak", 503, 0.5, 10});
    access_log({"127.0.0.1:2", "GET", "/speak", 404, 0.5, 10});
    kelvomar_set_log_callback(nullptr, nullptr);
    ASSERT_EQ(lines.got.size(), 3u);
    EXPECT_EQ(lines.got[0].first, KELVOMAR_LOG_INFO);
    EXPECT_EQ(lines.got[1].first, KELVOMAR_LOG_WARNING);
    EXPECT_EQ(lines.got[2].first, KELVOMAR_LOG_INFO);
    EXPECT_EQ(lines.got[1].second, "[HTTP] 127.0.0.1:2 GET /speak 503 0.500s 10B");
}

}  // namespace
