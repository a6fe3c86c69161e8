// The figures of "/metrics" as a scraper reads them: every series with its
// labels and value, cumulative buckets, escaped labels, and counts that stay
// whole when many threads record at once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/metrics.h"

namespace {

// Series (name with labels) → value; HELP and TYPE lines by family name.
struct Scrape {
    // Values stay text, so a check covers the printed form too: "1.750000" is not the same as
    // "1.75".
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> types;
    std::vector<std::string> order;  // families and series, as they came
};

// Reads the text line by line. TYPE lines go to types, other lines starting with "#" are dropped,
// and the rest are taken as samples. A series that came twice would keep its last value in values
// but appear twice in order.
Scrape scrape(const std::string& text) {
    Scrape s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test;
        // the prefix is 7 characters, hence substr(7) below.
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string rest = line.substr(7);
            const size_t space = rest.find(' ');
            s.types[rest.substr(0, space)] = rest.substr(space + 1);
            s.order.push_back("TYPE " + rest.substr(0, space));
        } else if (line.rfind("#", 0) != 0) {
            // The value follows the last space. Searching from the end keeps a label value with
            // spaces in it whole, as part of the key.
            const size_t space = line.rfind(' ');
            s.values[line.substr(0, space)] = line.substr(space + 1);
            // The name is cut at the label brace or, without labels, at the space, so all buckets
            // of a histogram enter as the same "_bucket" name.
            s.order.push_back(line.substr(0, line.find_first_of("{ ")));
        }
    }
    return s;
}

TEST(Metrics, CountsRequestsAndFillsCumulativeBuckets) {
    Metrics m;
    for (int i = 0; i < 3; ++i) metrics_record_request(m, "/ping", 200, 0.001);
    metrics_record_request(m, "/speak", 200, 2.0);
    // Traced for "/speak": durations 0.005, 2.0 and 1000.0 give 1 at le="0.005", still 1 at
    // "1.000", 2 at "2.500" and at "300.000", and 3 at "+Inf". The sum is 1002.005.
    metrics_record_request(m, "/speak", 503, 0.005);   // on a bound: in its bucket
    metrics_record_request(m, "/speak", 200, 1000.0);  // beyond the last bound
    metrics_record_audio(m, 1.5);
    metrics_record_audio(m, 0.25);
    // Gauges are not recorded in m but handed in with the call that writes the text. Four
    // different numbers show up a mix-up between them.
    MetricsGauges g;
    g.queue_length = 3;
    g.active_streams = 2;
    g.workers_busy = 4;
    g.workers = 16;
    const std::string text = metrics_text(m, g);
    ASSERT_EQ(text.back(), '\n');
    const Scrape s = scrape(text);
    // Only these series are looked up; the text may hold others, such as the remaining buckets,
    // without failing the test.
    const std::map<std::string, std::string> expected = {
        {R"(kelvomar_http_requests_total{route="/ping",status="200"})", "3"},
        {R"(kelvomar_http_requests_total{route="/speak",status="200"})", "2"},
        {R"(kelvomar_http_requests_total{route="/speak",status="503"})", "1"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/ping",le="0.005"})", "3"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/speak",le="0.005"})", "1"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/speak",le="1.000"})", "1"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/speak",le="2.500"})", "2"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/speak",le="300.000"})", "2"},
        {R"(kelvomar_http_request_duration_seconds_bucket{route="/speak",le="+Inf"})", "3"},
        {R"(kelvomar_http_request_duration_seconds_count{route="/speak"})", "3"},
        {R"(kelvomar_http_request_duration_seconds_sum{route="/speak"})", "1002.005000"},
        {R"(kelvomar_http_request_duration_seconds_sum{route="/ping"})", "0.003000"},
        {"kelvomar_audio_seconds_total", "1.750000"},
        {"kelvomar_queue_length", "3"},
        {"kelvomar_active_streams", "2"},
        {"kelvomar_workers_busy", "4"},
        {"kelvomar_workers", "16"},
    };
    for (const auto& e : expected) {
        const auto it = s.values.find(e.first);
        // A missing series ends the test here, because the next line reads through the iterator.
        ASSERT_NE(it, s.values.end()) << e.first << "\n" << text;
        EXPECT_EQ(it->second, e.second) << e.first;
    }
    // at() throws when the family has no TYPE line, which also fails the test.
    EXPECT_EQ(s.types.at("kelvomar_http_requests_total"), "counter");
    EXPECT_EQ(s.types.at("kelvomar_http_request_duration_seconds"), "histogram");
    EXPECT_EQ(s.types.at("kelvomar_audio_seconds_total"), "counter");
    EXPECT_EQ(s.types.at("kelvomar_workers_busy"), "gauge");
    // Each family's TYPE comes before its first sample.
    for (const auto& t : s.types) {
        // The size of order stands for "no sample seen yet". A family with a TYPE line but no
        // samples therefore passes, as its type_at is below that size.
        size_t type_at = 0, first = s.order.size();
        for (size_t i = 0; i < s.order.size(); ++i) {
            if (s.order[i] == "TYPE " + t.first) type_at = i;
            const std::string& n = s.order[i];
            // A histogram's samples carry suffixes and never the bare family name, so all four
            // spellings count as samples of the family.
            const bool sample = n == t.first || n == t.first + "_bucket" || n == t.first + "_sum" ||
                                n == t.first + "_count";
            if (sample && first == s.order.size()) first = i;
        }
        EXPECT_LT(type_at, first) << t.first;
    }
}

TEST(Metrics, EscapesLabelsAndStartsEmpty) {
    Metrics m;
    const std::string empty = metrics_text(m, MetricsGauges());
    // The open brace limits the search to samples; HELP and TYPE lines may name the family even
    // when nothing was recorded.
    EXPECT_EQ(empty.find("kelvomar_http_requests_total{"), std::string::npos);
    // The leading newline ties the match to the start of a line. A counter without labels is
    // written as zero from the start, unlike the request series, which appear with their first
    // record.
    EXPECT_NE(empty.find("\nkelvomar_audio_seconds_total 0.000000\n"), std::string::npos);
    // The route holds a real quote, backslash and newline. In the raw string expected below, each
    // is two characters, so the sample stays on one line.
    metrics_record_request(m, "a\"b\\c\nd", 404, 0.0);
    const std::string text = metrics_text(m, MetricsGauges());
    EXPECT_NE(text.find(R"(kelvomar_http_requests_total{route="a\"b\\c\nd",status="404"} 1)"),
              std::string::npos)
        << text;
}

TEST(Metrics, KeepsEveryRecordFromManyThreads) {
    Metrics m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; m is shared by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 2000; ++i) {
                // Odd t records "/speak" and even t "/ping": 4 threads with 2000 records each make
                // 8000 per route.
                metrics_record_request(m, t % 2 ? "/speak" : "/ping", 200, 0.01);
                metrics_record_audio(m, 0.5);
            }
        });
    }
    // Every thread must have ended before the text is made, or the totals could still be growing.
    for (std::thread& t : threads) t.join();
    const Scrape s = scrape(metrics_text(m, MetricsGauges()));
    EXPECT_EQ(s.values.at(R"(kelvomar_http_requests_total{route="/ping",status="200"})"), "8000");
    EXPECT_EQ(s.values.at(R"(kelvomar_http_request_duration_seconds_count{route="/speak"})"),
              "8000");
    // 16000 records of 0.5 make 8000. The value 0.5 and its partial sums are exact in binary, so
    // the order in which threads add cannot change the last digit.
    EXPECT_EQ(s.values.at("kelvomar_audio_seconds_total"), "8000.000000");
}

}  // namespace
