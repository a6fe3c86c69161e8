// A speech API request turned into the synthesis to stream, over two served
// voices, and the service's own refusals in the API's words.
#include <gtest/gtest.h>

#include <string>

#include "kelvomar.h"
#include "server/openai_route.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// Loads one fixture model twice, the second time from a copy named "two", so that requests can
// tell two voices apart by name while both behave alike. No server runs here: the tests call the
// planning function directly.
class OpenAiRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // The model and its JSON are copied together under the new name, and before the load
        // below, which reads them.
        write_file(dir_.file("two.onnx"), read_file(fixture_model("echo")));
        write_file(dir_.file("two.onnx.json"), read_file(fixture_model("echo") + ".json"));
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = ESPEAK_DATA;
        // A failed load ends SetUp and keeps the test body from running, but TearDown still runs.
        ASSERT_EQ(kelvomar_voice_load(fixture_model("echo").c_str(), &p, &voices_[0]), KELVOMAR_OK);
        ASSERT_EQ(kelvomar_voice_load(dir_.file("two.onnx").c_str(), &p, &voices_[1]), KELVOMAR_OK);
    }
    void TearDown() override {
        kelvomar_voice_free(voices_[1]);
        kelvomar_voice_free(voices_[0]);
    }
    TempDir dir_;
    // The order matters: the first voice is the one used when a request names none.
    kelvomar_voice* voices_[2] = {nullptr, nullptr};
    // The second figure is expected back unchanged as max_seconds in the planned request.
    const OpenAiLimits limits_{100, 30.0};
};

TEST_F(OpenAiRoute, PlansTheVoiceFormatAndRateAsked) {
    AudioStreamRequest r;
    OpenAiError e;
    ASSERT_TRUE(openai_speech_plan(
        R"({"model":"tts-1","input":"Hi.","voice":"two","response_format":"pcm","speed":2})",
        voices_, 2, limits_, &r, &e))
        << e.message;
    EXPECT_EQ(r.voice, voices_[1]);
    EXPECT_EQ(r.text, "Hi.");
    EXPECT_EQ(r.format, KELVOMAR_FORMAT_PCM);
    EXPECT_FLOAT_EQ(r.params.rate, 2.0f);
    // The body names no speaker, which the plan shows as -1.
    EXPECT_EQ(r.params.speaker, -1);
    EXPECT_DOUBLE_EQ(r.max_seconds, 30.0);
    // No voice: the first; no format: the API's own default, where this
    // build has it.
    const bool mp3 = kelvomar_format_available(KELVOMAR_FORMAT_MP3) != 0;
    // r is reused and still holds voice "two" and PCM from the call above, so the checks below
    // also show that a new plan replaces both. Without MP3 in the build, the same body must be
    // refused, and the call returns false.
    EXPECT_EQ(openai_speech_plan(R"({"input":"Hi."})", voices_, 2, limits_, &r, &e), mp3);
    if (mp3) {
        EXPECT_EQ(r.voice, voices_[0]);
        EXPECT_EQ(r.format, KELVOMAR_FORMAT_MP3);
    } else {
        EXPECT_STREQ(e.param, "response_format");
    }
}

TEST_F(OpenAiRoute, RefusesWithTheMemberAtFault) {
    // An unknown voice is 404, the other mistakes 400. A format that is a string but not supported
    // and a format of the wrong JSON type get different codes.
    const struct {
        const char* body;
        int status;
        const char* param;
        const char* code;
    } cases[] = {
        {R"({"input":"Hi.","voice":"alloy","response_format":"wav"})", 404, "voice",
         "voice_not_found"},
        {R"({"input":"Hi.","voice":"two","response_format":"aac"})", 400, "response_format",
         "unsupported_format"},
        {R"({"input":"Hi.","voice":"two","response_format":7})", 400, "response_format",
         "invalid_type"},
        {R"({"voice":"two"})", 400, "input", "missing_input"},
    };
    for (const auto& c : cases) {
        // Fresh objects in each round, so an error left from the round before cannot satisfy the
        // checks.
        AudioStreamRequest r;
        OpenAiError e;
        EXPECT_FALSE(openai_speech_plan(c.body, voices_, 2, limits_, &r, &e)) << c.body;
        EXPECT_EQ(e.status, c.status) << c.body;
        EXPECT_STREQ(e.param, c.param) << c.body;
        EXPECT_STREQ(e.code, c.code) << c.body;
        // A refused request leaves the voice unset, including the cases where "two" is a served
        // voice and only another member is wrong.
        EXPECT_EQ(r.voice, nullptr) << c.body;
    }
}

TEST(OpenAiErrorForStatus, WordsTheServiceRefusalsAsTheApi) {
    // The type follows the status, server_error for 500 and above in this table. A null code means
    // that the status has no word of its own.
    const struct {
        int status;
        const char* type;
        const char* code;
    } cases[] = {
        {413, "invalid_request_error", "input_too_long"},
        {411, "invalid_request_error", "length_required"},
        {503, "server_error", "overloaded"},
        {500, "server_error", nullptr},
        {400, "invalid_request_error", nullptr},
    };
    for (const auto& c : cases) {
        const OpenAiError e = openai_error_for_status(c.status, "why");
        EXPECT_EQ(e.status, c.status);
        EXPECT_STREQ(e.type, c.type) << c.status;
        // EXPECT_STREQ takes null pointers and holds two nulls equal, so the rows without a code
        // need no special case.
        EXPECT_STREQ(e.code, c.code) << c.status;
        // The message is passed on as given; only type and code are derived from the status.
        EXPECT_EQ(e.message, "why");
    }
}

}  // namespace
