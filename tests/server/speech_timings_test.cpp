// Speech with its timings from "POST /v1/audio/speech" over real loopback
// sockets with the demo voice (which has durations): the event stream's
// audio is the plain answer's, each delta carries the words that begin in
// it, the JSON answer holds the same words with phonemes and sentences, a
// failure after the first event is an error event, and bad members are
// refused in the API's shape.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kelvomar.h"
#include "server_test_util.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

// Two sentences, with a point and a comma that end neither: "3.14" and "dollars,". It holds no
// quote or backslash, since speech_body puts it into the JSON as it stands.
const char* const TEXT = "The quick brown fox jumps. It cost 3.14 dollars, in 1999!";

// Content-Length counts the bytes of the body, which is what size() gives, also for text outside
// ASCII.
std::string request(const std::string& body) {
    return "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The extra members go before the closing brace and bring their own leading comma: "Hi." with
// ,"timestamps":true gives {"model":"tts-1","input":"Hi.","timestamps":true}. Neither argument is
// escaped.
std::string speech_body(const std::string& text, const std::string& extra) {
    return R"({"model":"tts-1","input":")" + text + R"(")" + extra + "}";
}

// Without an empty line the whole answer comes back, which helps in failure messages. The status
// line is included, so a search for "\r\nContent-Type" finds that header even when it comes first.
std::string head_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n"));
}

std::string body_of(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// An independent decoder, so that the service's encoder is checked.
std::string base64_decode(const std::string& text) {
    // A character's position here is its value of six bits.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) return "(not base64)";
        // Bits are shifted in from the right and a byte is taken once eight are waiting. For "TW",
        // 19 and 22 give 1238 with 12 bits; shifted right by 4 that is 77, the letter M, and 4
        // bits stay for the next character. Bits already used fall off the top without harm, since
        // at most 12 are ever waiting.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A string member's value (no escapes in what these tests send and read).
std::string member(const std::string& json, const std::string& name) {
    // The opening quote is part of the key, so "format" does not match inside "response_format".
    // The first match in the text counts, at whatever depth, and there may be no space around the
    // colon.
    const std::string key = "\"" + name + "\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "(none)";
    const size_t begin = at + key.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

// Gives -1 when the member is missing, which no duration or rate here can equal. The conversion
// stops at the first character that is not part of the number, so the comma or brace after it does
// no harm.
double number(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    return at == std::string::npos ? -1.0 : std::stod(json.substr(at + key.size()));
}

// One entry of a timing array. Times are in seconds from the start of the audio; offset and length
// are bytes of the input text.
struct Item {
    std::string text;  // the word's text or the phoneme's symbol
    double start, end;
    size_t offset, length;
};

// The objects of the array member name ("words", "phonemes", "sentences").
std::vector<Item> items(const std::string& json, const std::string& name, const char* label) {
    std::vector<Item> out;
    const size_t at = json.find("\"" + name + "\":[");
    if (at == std::string::npos) return out;
    // Cut at the first closing bracket, so that entries of a later array are not taken in. A text
    // holding a bracket itself would end the list early; the tests send none.
    const std::string list = json.substr(at, json.find(']', at) - at);
    // Expects the members in exactly this order and without spaces. An object of another shape is
    // passed over silently, so callers have to check how many entries they got.
    const std::regex item(std::string("\\{\"") + label +
                          "\":\"([^\"]*)\",\"start\":([0-9.]+),\"end\":([0-9.]+),"
                          "\"offset\":([0-9]+),\"length\":([0-9]+)\\}");
    for (std::sregex_iterator i(list.begin(), list.end(), item), end; i != end; ++i)
        out.push_back({(*i)[1], std::stod((*i)[2]), std::stod((*i)[3]), std::stoul((*i)[4]),
                       std::stoul((*i)[5])});
    return out;
}

struct Event {
    std::string name;
    std::string data;
};

// The events of an event stream's chunked answer; empty when the stream is
// not whole.
std::vector<Event> events_of(const std::string& answer) {
    // A chunked answer that breaks off gives an empty string here, and so no events at all.
    const std::string stream = http_dechunk(answer);
    std::vector<Event> out;
    for (size_t at = 0; at < stream.size();) {
        const size_t end = stream.find("\n\n", at);
        if (end == std::string::npos) return {};
        const std::string block = stream.substr(at, end - at);
        const size_t data = block.find("\ndata: ");
        // Both "event: " and "\ndata: " are 7 characters long. In "event: error\ndata: {}" the
        // second is found at 12, so the name is the 5 characters from 7 and the data starts at 19.
        if (block.compare(0, 7, "event: ") != 0 || data == std::string::npos) return {};
        out.push_back({block.substr(7, data - 7), block.substr(data + 7)});
        // Steps over the empty line that ends the event.
        at = end + 2;
    }
    return out;
}

// Keeps one voice for the test and at most one running service, which start() can replace by
// another with a different cap on the audio. TearDown stops the service before it frees the voice.
class TimedSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        kelvomar_voice_params vp;
        kelvomar_voice_params_default(&vp);
        vp.espeak_data_path = ESPEAK_DATA;
        ASSERT_EQ(kelvomar_voice_load(source_path("voices/demo/demo.onnx").c_str(), &vp, &voice_),
                  KELVOMAR_OK);
        // Without timings in the voice no test here could get words, so the set-up fails at once.
        ASSERT_EQ(kelvomar_voice_has_timings(voice_), 1);
        rate_ = kelvomar_voice_sample_rate(voice_);
    }
    void TearDown() override {
        stop();
        kelvomar_voice_free(voice_);
    }
    void start(double max_audio_seconds = 600.0) {
        // Ends a service from an earlier call first; assigning to a thread that is still joinable
        // would terminate the program.
        stop();
        kelvomar_server_params p;
        kelvomar_server_params_default(&p);
        p.voices = &voice_;
        p.voice_count = 1;
        p.max_audio_seconds = max_audio_seconds;
        ASSERT_EQ(kelvomar_server_start(&p, &server_), KELVOMAR_OK);
        port_ = kelvomar_server_port(server_);
        thread_ = std::thread([this] { kelvomar_server_run(server_); });
    }
    void stop() {
        if (server_ == nullptr) return;
        kelvomar_server_stop(server_);
        // The run must have returned before the service is freed under it. The pointer is cleared
        // at the end, so calling stop() again, as TearDown does, has no effect.
        if (thread_.joinable()) thread_.join();
        kelvomar_server_free(server_);
        server_ = nullptr;
    }
    std::string ask(const std::string& body) { return ::exchange(port_, request(body)); }

    kelvomar_voice* voice_ = nullptr;
    kelvomar_server* server_ = nullptr;
    int port_ = 0;
    int rate_ = 0;
    std::thread thread_;
};

TEST_F(TimedSpeech, EventsCarryTheAudioAndTheWordsOfEachSentence) {
    start();
    const std::string plain = ask(speech_body(TEXT, R"(,"response_format":"pcm")"));
    const std::string pcm = http_dechunk(plain);
    // Samples take two bytes, so this asks for more than one second of audio; at a rate of 22050
    // that would be 44100 bytes.
    ASSERT_GT(pcm.size(), 2u * rate_) << head_of(plain);

    const std::string answer =
        ask(speech_body(TEXT, R"(,"response_format":"pcm","stream_format":"sse")"));
    EXPECT_NE(head_of(answer).find("\r\nContent-Type: text/event-stream"), std::string::npos)
        << head_of(answer);
    const std::vector<Event> events = events_of(answer);
    // Fatal, because events.back() below needs at least one event.
    ASSERT_GE(events.size(), 3u) << body_of(answer).substr(0, 400);  // two sentences, done
    EXPECT_EQ(events.back().name, "speech.audio.done");
    EXPECT_EQ(member(events.back().data, "type"), "speech.audio.done");
    // Bytes divided by 2 and by the rate give seconds; the tolerance covers a duration written in
    // milliseconds.
    EXPECT_NEAR(number(events.back().data, "duration"), pcm.size() / 2.0 / rate_, 0.0015);

    std::string audio;
    std::vector<Item> words;
    const double slack = 0.0015;  // the rounding of two figures to milliseconds
    // Leaves out the last event, which is the closing one and was checked above.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        const Event& e = events[i];
        ASSERT_EQ(e.name, "speech.audio.delta") << i;
        EXPECT_EQ(member(e.data, "type"), "speech.audio.delta");
        EXPECT_EQ(e.data.find("\"phonemes\""), std::string::npos) << "not asked for";
        // The time at which this delta begins is the length of the audio collected so far, so it
        // has to be taken before the delta's own audio is added, and the end after it.
        const double begin = audio.size() / 2.0 / rate_;
        audio += base64_decode(member(e.data, "audio"));
        const double end = audio.size() / 2.0 / rate_;
        // A delta's words are those that begin in its audio.
        for (const Item& w : items(e.data, "words", "text")) {
            EXPECT_GE(w.start, begin - slack) << w.text;
            EXPECT_LT(w.start, end + slack) << w.text;
            words.push_back(w);
        }
    }
    EXPECT_EQ(audio, pcm) << "the events' audio is the plain answer's";

    // Every written word once, in order, its bytes the text's; "3.14" and
    // "1999", spoken as several words, are one each.
    const std::vector<std::string> expected = {"The",  "quick", "brown",   "fox", "jumps", "It",
                                               "cost", "3.14",  "dollars", "in",  "1999"};
    std::vector<std::string> texts;
    for (const Item& w : words) texts.push_back(w.text);
    EXPECT_EQ(texts, expected);
    for (size_t i = 0; i < words.size(); ++i) {
        // Ties offset and length to the text as sent: "quick" is 5 bytes from offset 4.
        EXPECT_EQ(std::string(TEXT).substr(words[i].offset, words[i].length), words[i].text);
        EXPECT_LT(words[i].start, words[i].end) << words[i].text;
        // The first word has none before it, and i - 1 would wrap round.
        if (i > 0) {
            EXPECT_GE(words[i].start, words[i - 1].end - slack) << words[i].text;
        }
    }
}

TEST_F(TimedSpeech, TheJsonAnswerHoldsTheAudioAndAllTimings) {
    start();
    // The streamed words are fetched first, as the measure for the JSON answer to the same text.
    const std::string sse =
        ask(speech_body(TEXT, R"(,"response_format":"wav","stream_format":"sse")"));
    std::vector<Item> streamed;
    for (const Event& e : events_of(sse))
        for (const Item& w : items(e.data, "words", "text")) streamed.push_back(w);

    const std::string answer =
        ask(speech_body(TEXT, R"(,"response_format":"wav","timestamps":true)"));
    ASSERT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.substr(0, 300);
    EXPECT_NE(head_of(answer).find("\r\nContent-Type: application/json"), std::string::npos);
    const std::string json = body_of(answer);
    EXPECT_EQ(member(json, "format"), "wav");
    EXPECT_EQ(member(json, "content_type"), "audio/wav");
    EXPECT_EQ(number(json, "sample_rate"), rate_);
    const std::string wav = base64_decode(member(json, "audio"));
    // A WAV file opens with a header of 44 bytes here. Being fatal, this also keeps the
    // subtraction below from wrapping on a short answer.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    EXPECT_NEAR(number(json, "duration"), (wav.size() - 44) / 2.0 / rate_, 0.0015);

    const std::vector<Item> words = items(json, "words", "text");
    ASSERT_EQ(words.size(), streamed.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, streamed[i].text);
        // Compared without slack: both answers have to count from the start of the whole audio and
        // write the same figure.
        EXPECT_DOUBLE_EQ(words[i].start, streamed[i].start) << words[i].text;
    }
    // Each phoneme lies in its word, whose bytes it names.
    const std::vector<Item> phonemes = items(json, "phonemes", "symbol");
    ASSERT_GT(phonemes.size(), words.size());
    for (const Item& p : phonemes) {
        bool inside = false;
        // A word matches only if it has the phoneme's offset and length and also encloses its
        // times; matching by time alone could pick a neighbour.
        for (const Item& w : words)
            inside |= w.offset == p.offset && w.length == p.length && p.start >= w.start - 0.0015 &&
                      p.end <= w.end + 0.0015;
        EXPECT_TRUE(inside) << p.text << " at " << p.start;
    }
    const std::vector<Item> sentences = items(json, "sentences", "text");
    ASSERT_EQ(sentences.size(), 2u);
    // A sentence keeps its closing mark, while a word such as "jumps" does not, and the space
    // between sentences belongs to neither.
    EXPECT_EQ(sentences[0].text, "The quick brown fox jumps.");
    EXPECT_NEAR(sentences[1].end, number(json, "duration"), 0.0015);
}

TEST_F(TimedSpeech, AFailureAfterTheFirstEventIsAnErrorEvent) {
    start();
    const std::string shortest = "Hi.";
    const std::string longer = "This second sentence is a good deal longer than the first one.";
    // Measured first without a tight cap, since the lengths depend on the voice and cannot be
    // written down here.
    const std::string whole = body_of(
        ask(speech_body(shortest + " " + longer, R"(,"response_format":"pcm","timestamps":true)")));
    const std::vector<Item> sentences = items(whole, "sentences", "text");
    ASSERT_EQ(sentences.size(), 2u) << whole.substr(0, 300);
    // A cap the first sentence fits under and the two do not.
    start((sentences[0].end + sentences[1].end) / 2);

    const std::string cut = ask(
        speech_body(shortest + " " + longer, R"(,"response_format":"pcm","stream_format":"sse")"));
    const std::vector<Event> events = events_of(cut);
    // Exactly two: the first sentence's audio and the error, with no closing event after it. The
    // status was already sent as a success, so the failure can only be told in the stream.
    ASSERT_EQ(events.size(), 2u) << body_of(cut).substr(0, 400);
    EXPECT_EQ(events[0].name, "speech.audio.delta");
    EXPECT_EQ(events[1].name, "error");
    EXPECT_EQ(member(events[1].data, "code"), "input_too_long") << events[1].data;

    // Refused before any event: the status and the API's JSON error.
    const std::string refused = ask(
        speech_body(longer + " " + longer, R"(,"response_format":"pcm","stream_format":"sse")"));
    EXPECT_EQ(refused.compare(0, 12, "HTTP/1.1 413"), 0) << refused.substr(0, 300);
    EXPECT_NE(head_of(refused).find("\r\nContent-Type: application/json"), std::string::npos);
}

TEST_F(TimedSpeech, RefusesMembersOfTheWrongKind) {
    start();
    const struct {
        const char* extra;
        const char* param;
        const char* code;
    } cases[] = {
        {R"(,"stream_format":"chunks")", "stream_format", "invalid_value"},
        {R"(,"stream_format":5)", "stream_format", "invalid_type"},
        {R"(,"timestamps":"yes")", "timestamps", "invalid_type"},
    };
    for (const auto& c : cases) {
        const std::string a = ask(speech_body("Hi.", c.extra));
        EXPECT_EQ(a.compare(0, 12, "HTTP/1.1 400"), 0) << c.extra << ": " << a.substr(0, 200);
        EXPECT_EQ(member(body_of(a), "param"), c.param) << c.extra;
        EXPECT_EQ(member(body_of(a), "code"), c.code) << c.extra;
    }
}

}  // namespace
