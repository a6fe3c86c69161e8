// The common speech API's JSON: what a request body may say and what each
// mistake is answered with, and the lists clients read, parsed back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvomar.h"
#include "server/json_write.h"
#include "server/openai_speech.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// Longest input the tests allow. It is kept small so that both sides of the bound are cheap to
// build: 64 letters are accepted, 65 refused.
constexpr size_t LIMIT = 64;

// One body and the refusal it must get. The body is a std::string, not a char pointer, because one
// case carries a NUL byte.
struct Refused {
    const char* name;
    std::string body;
    int status;
    const char* param;  // null: JSON null
    const char* code;
};

TEST(OpenAiSpeechRead, RefusesEachMistakeWithItsStatusAndMember) {
    // The cases run from broken JSON, which has no member to blame, to wrong members in sound
    // JSON. The NUL case passes its length, 15 bytes; without it the string would end after the h
    // and test an unclosed string instead. An escaped NUL is valid JSON, so it is refused as a
    // value of "input" and not as invalid_json.
    const std::vector<Refused> cases = {
        {"empty body", "", 400, nullptr, "invalid_json"},
        {"array", R"(["hi"])", 400, nullptr, "invalid_json"},
        {"not closed", R"({"input":"hi")", 400, nullptr, "invalid_json"},
        {"string not closed", R"({"input":"hi})", 400, nullptr, "invalid_json"},
        {"trailing comma", R"({"input":"hi",})", 400, nullptr, "invalid_json"},
        {"no colon", R"({"input" "hi"})", 400, nullptr, "invalid_json"},
        {"two objects", R"({"input":"hi"}{})", 400, nullptr, "invalid_json"},
        {"unquoted key", R"({input:"hi"})", 400, nullptr, "invalid_json"},
        {"missing value", R"({"input":"hi","x":})", 400, nullptr, "invalid_json"},
        {"NUL byte in body", std::string("{\"input\":\"h\0i\"}", 15), 400, nullptr, "invalid_json"},
        {"no input", R"({"voice":"a"})", 400, "input", "missing_input"},
        {"input null", R"({"input":null})", 400, "input", "invalid_type"},
        {"input number", R"({"input":5})", 400, "input", "invalid_type"},
        {"empty input", R"({"input":""})", 400, "input", "empty_input"},
        {"escaped NUL", R"({"input":"a\u0000b"})", 400, "input", "invalid_value"},
        {"voice object", R"({"input":"hi","voice":{"id":"a"}})", 400, "voice", "invalid_type"},
        {"format number", R"({"input":"hi","response_format":3})", 400, "response_format",
         "invalid_type"},
        {"speed string", R"({"input":"hi","speed":"2"})", 400, "speed", "invalid_value"},
        {"speed too slow", R"({"input":"hi","speed":0.1})", 400, "speed", "invalid_value"},
        {"speed too fast", R"({"input":"hi","speed":10.5})", 400, "speed", "invalid_value"},
        {"speed overflow", R"({"input":"hi","speed":1e999})", 400, "speed", "invalid_value"},
        {"speed hex", R"({"input":"hi","speed":0x2})", 400, "speed", "invalid_value"},
        {"ssml string", R"({"input":"hi","ssml":"true"})", 400, "ssml", "invalid_type"},
        {"ssml number", R"({"input":"hi","ssml":1})", 400, "ssml", "invalid_type"},
        {"input over the limit", "{\"input\":\"" + std::string(LIMIT + 1, 'a') + "\"}", 413,
         "input", "input_too_long"},
    };
    // The name, not the body, labels a failure, as some bodies are empty, long or hold a NUL.
    for (const Refused& c : cases) {
        OpenAiSpeech s;
        OpenAiError e;
        EXPECT_FALSE(openai_speech_read(c.body, LIMIT, &s, &e)) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        // A std::string cannot be built from a null pointer, so both sides turn null into the word
        // "null" before they are compared.
        EXPECT_EQ(e.param ? std::string(e.param) : "null", c.param ? c.param : "null") << c.name;
        EXPECT_STREQ(e.code, c.code) << c.name;
        // Even the 413 keeps this type: the mistake is still in the request.
        EXPECT_EQ(std::string(e.type), "invalid_request_error") << c.name;
        EXPECT_FALSE(e.message.empty()) << c.name;
    }
}

TEST(OpenAiSpeechRead, ReadsWhatClientsSend) {
    // One body and what must be read from it; an empty voice or model stands for a member that was
    // left out or null.
    struct Accepted {
        std::string body;
        std::string input, voice, format, model;
        float rate;
    };
    const std::vector<Accepted> cases = {
        // What the official client sends, members in its order.
        {R"({"input":"Hello.","model":"tts-1","voice":"en","response_format":"wav","speed":1.5})",
         "Hello.", "en", "wav", "tts-1", 1.5f},
        // The API's defaults; white space anywhere JSON allows it.
        {" \r\n{ \"input\" : \"Hi\" \t}\n", "Hi", "", OPENAI_DEFAULT_FORMAT, "", 1.0f},
        // Optional members given as null keep their defaults.
        {R"({"input":"Hi","voice":null,"speed":null,"response_format":null})", "Hi", "",
         OPENAI_DEFAULT_FORMAT, "", 1.0f},
        // Unknown members of every kind are passed over, nested ones too.
        {R"({"instructions":"calm","x":[1,{"input":"no"}],"y":true,"z":-2.5e3,"input":"Yes"})",
         "Yes", "", OPENAI_DEFAULT_FORMAT, "", 1.0f},
        // Escapes, and an escaped pair joined into one four-byte character.
        {R"({"input":"a\"b\\c\nd\u00e9\ud83d\ude00"})", "a\"b\\c\nd\xC3\xA9\xF0\x9F\x98\x80", "",
         OPENAI_DEFAULT_FORMAT, "", 1.0f},
        // A later member of the same name wins; the range's ends are ours.
        {R"({"input":"a","input":"b","speed":0.2})", "b", "", OPENAI_DEFAULT_FORMAT, "", 0.2f},
        {R"({"input":"a","speed":10})", "a", "", OPENAI_DEFAULT_FORMAT, "", 10.0f},
        // Exactly at the limit.
        {"{\"input\":\"" + std::string(LIMIT, 'a') + "\"}", std::string(LIMIT, 'a'), "",
         OPENAI_DEFAULT_FORMAT, "", 1.0f},
    };
    for (const Accepted& c : cases) {
        // A new object per case, so a default seen below is not a value left by an earlier body.
        OpenAiSpeech s;
        OpenAiError e;
        ASSERT_TRUE(openai_speech_read(c.body, LIMIT, &s, &e)) << c.body << ": " << e.message;
        EXPECT_EQ(s.input, c.input) << c.body;
        EXPECT_EQ(s.voice, c.voice) << c.body;
        EXPECT_EQ(s.response_format, c.format) << c.body;
        EXPECT_EQ(s.model, c.model) << c.body;
        // Compared with a small tolerance, since 0.2 has no exact binary form and may be rounded
        // on the way to float.
        EXPECT_FLOAT_EQ(s.rate, c.rate) << c.body;
    }
}

TEST(OpenAiVoicePick, NamesTheKnownVoicesWhenTheVoiceIsUnknown) {
    const char* ids[] = {"en_US-a", "de_DE-b"};
    OpenAiError e;
    // An empty name means that the request named no voice, and picks index 0.
    EXPECT_EQ(openai_voice_pick("", ids, 2, &e), 0);
    EXPECT_EQ(openai_voice_pick("de_DE-b", ids, 2, &e), 1);
    // -1 reports the failure; the error is filled in by this call and checked below.
    EXPECT_EQ(openai_voice_pick("alloy", ids, 2, &e), -1);
    EXPECT_EQ(e.status, 404);
    EXPECT_STREQ(e.param, "voice");
    EXPECT_STREQ(e.code, "voice_not_found");
    EXPECT_NE(e.message.find("alloy"), std::string::npos) << e.message;
    // The ids are listed in the order given, joined by a comma and a space, so a client can see
    // what it may ask for.
    EXPECT_NE(e.message.find("en_US-a, de_DE-b"), std::string::npos) << e.message;
    EXPECT_EQ(openai_voice_pick("en_us-a", ids, 2, &e), -1);  // ids are exact
}

TEST(OpenAiErrorJson, IsTheApiShapeWithEveryByteEscaped) {
    OpenAiError e;
    e.status = 404;
    // The hex escape ends at the single quote, which is not a hex digit. A letter from a to f or a
    // digit right after it would be read as part of the number.
    e.message = "voice 'a\"\\\n\x01' is not served";
    e.param = "voice";
    e.code = "voice_not_found";
    EXPECT_EQ(openai_error_json(e),
              R"({"error":{"message":"voice 'a\"\\\n\u0001' is not served",)"
              R"("type":"invalid_request_error","param":"voice","code":"voice_not_found"}})");
    // Null members are written as JSON null without quotes and are not left out, so the object has
    // the same four members either way.
    e.param = nullptr;
    e.code = nullptr;
    e.type = "server_error";
    e.message = "busy";
    EXPECT_EQ(openai_error_json(e),
              R"({"error":{"message":"busy","type":"server_error","param":null,"code":null}})");
}

TEST(OpenAiLists, ListEachServedVoiceWithItsFacts) {
    TempDir dir;
    // echo_sid with a speaker map, under a name of its own.
    std::string json = read_file(fixture_model("echo_sid") + ".json");
    // Position 1 is just behind the opening brace, and the inserted text ends in a comma, so it
    // joins the members already there. The speaker name holds a quote to show that names are
    // escaped in the list.
    json.insert(
        1, R"("num_speakers": 2, "speaker_id_map": {"b\"o": 1}, "language": {"code": "en_GB"},)");
    // Both files must be in place before the voice is loaded from them.
    write_file(dir.file("two.onnx.json"), json);
    write_file(dir.file("two.onnx"), read_file(fixture_model("echo_sid")));

    kelvomar_voice_params params;
    kelvomar_voice_params_default(&params);
    params.espeak_data_path = ESPEAK_DATA;
    kelvomar_voice* voices[2] = {nullptr, nullptr};
    ASSERT_EQ(kelvomar_voice_load(fixture_model("echo").c_str(), &params, &voices[0]), KELVOMAR_OK);
    ASSERT_EQ(kelvomar_voice_load(dir.file("two.onnx").c_str(), &params, &voices[1]), KELVOMAR_OK);

    // The second voice takes its language from the inserted code, en_GB, while its espeak_voice
    // stays en-us. Speaker 0 is missing from the map and gets a null name; speaker 1 is listed
    // with its quote escaped.
    EXPECT_EQ(openai_voices_json(voices, 2),
              R"({"voices":[)"
              R"({"id":"echo","name":"echo","language":"en-us","espeak_voice":"en-us",)"
              R"("sample_rate":22050,"speakers":[{"id":0,"name":null}]},)"
              R"({"id":"two","name":"two","language":"en_GB","espeak_voice":"en-us",)"
              R"("sample_rate":22050,"speakers":[{"id":0,"name":null},{"id":1,"name":"b\"o"}]}]})");
    // The models list has one entry per voice, with the same ids and order as the voices list.
    EXPECT_EQ(openai_models_json(voices, 2),
              R"({"object":"list","data":[)"
              R"({"id":"echo","object":"model","created":0,"owned_by":"kelvomar-tts"},)"
              R"({"id":"two","object":"model","created":0,"owned_by":"kelvomar-tts"}]})");
    // The count decides, not the array: with 0 the voices are passed over and the list is still a
    // valid, empty one.
    EXPECT_EQ(openai_voices_json(voices, 0), R"({"voices":[]})");
    kelvomar_voice_free(voices[1]);
    kelvomar_voice_free(voices[0]);
}

}  // namespace
