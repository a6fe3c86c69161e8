// Where each scanner stops: the positions it returns decide what the reader
// looks at next.
// Portable: built and run on Windows too (tests/windows).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/json_scan.h"

namespace {

// Offset of a returned position in text, or -1 for null.
long offset(const std::string& text, const char* pos) {
    // The scanners return pointers into the text they were given, so text must be the same
    // unmodified string whose c_str() was scanned.
    return pos ? pos - text.c_str() : -1;
}

struct SkipCase {
    std::string text;
    long end;  // offset json_skip_value returns, -1 for null
};

TEST(JsonSkipValue, StopsWhereTheValueEnds) {
    // Exactly the permitted depth; the comma after it shows that the scan stops behind the last
    // bracket.
    const std::string deep_ok =
        std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']') + ",";
    // One level more is refused with null, although the brackets balance.
    const std::string deep_over =
        std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']');
    // Null means malformed, while text that merely runs out gives the position of its end: {"a":1,
    // stops at 7. A comma before the closing bracket is accepted in an array but not in an object,
    // and missing colons or commas are passed over. A scalar may be empty, so "}" returns 0 and
    // the scan makes no progress.
    const std::vector<SkipCase> cases = {
        {R"("a\"b" x)", 6},
        {"  123,", 5},
        {"tru\xC3\xA9}", 5},  // bytes of 0x80 and above do not end a scalar
        {"1\v", 1},
        {"}", 0},
        {"", 0},
        {"{}x", 2},
        {"{ \r\n}x", 5},
        {R"({"a":1})", 7},
        {R"({"a" 1 "b" 2})", 13},
        {R"({"a":1,})", -1},
        {R"({"a":1,)", 7},
        {R"({"a")", 4},
        {R"({1:2})", -1},
        {R"({"a":[1,{"b":"}]"}]})", 20},
        {"[]", 2},
        {"[1,2,]x", 6},
        {"[1,,2]", 6},
        {"[1 2]", 5},
        {"[1", 2},
        {"[1,", 3},
        {"[1}", -1},
        {"[}", -1},
        {"[1\v2]", -1},
        {"[{\"a\":1,}]", -1},
        {deep_ok, 2 * JSON_MAX_DEPTH},
        {deep_over, -1},
    };
    for (const SkipCase& c : cases) {
        EXPECT_EQ(offset(c.text, json_skip_value(c.text.c_str())), c.end) << c.text;
    }
}

TEST(JsonReadString, BufferAndPosition) {
    char buf[8];
    // A known fill makes any write to the buffer visible.
    std::memset(buf, 'X', sizeof buf);
    const std::string no_quote = " \"a\"";
    // The string reader does not skip white space: the first character has to be the quote.
    EXPECT_EQ(json_read_string(no_quote.c_str(), buf, sizeof buf), nullptr);
    EXPECT_EQ(buf[0], 'X') << "the buffer is left alone";

    const std::string text = R"("abc"d)";
    EXPECT_EQ(offset(text, json_read_string(text.c_str(), buf, sizeof buf)), 5);
    EXPECT_STREQ(buf, "abc");

    // Capacity 1 keeps only the terminator; the whole string is consumed.
    EXPECT_EQ(offset(text, json_read_string(text.c_str(), buf, 1)), 5);
    EXPECT_STREQ(buf, "");

    // No buffer: a skip.
    const std::string escaped = R"("\"\\\u0022"x)";
    EXPECT_EQ(offset(escaped, json_read_string(escaped.c_str(), nullptr, 0)), 12);

    // Unterminated strings end at the end of the text.
    for (const std::string& cut : {std::string("\"ab"), std::string("\"ab\\"),
                                   std::string("\"ab\\u1"), std::string("\"ab\\u")}) {
        // A cut inside an escape must not carry the scan past the terminator.
        EXPECT_EQ(offset(cut, json_read_string(cut.c_str(), buf, sizeof buf)), long(cut.size()))
            << cut;
    }
}

TEST(JsonReadString, RoomForMultiByteEscapes) {
    // Capacity 4: three bytes of content at most.
    char buf[4];
    json_read_string(R"("\u20ac")", buf, sizeof buf);
    EXPECT_STREQ(buf, "\xE2\x82\xAC");
    // After "a" two bytes are free and the euro sign needs three, so it is dropped whole and "b"
    // still goes in.
    json_read_string(R"("a\u20acb")", buf, sizeof buf);
    EXPECT_STREQ(buf, "ab");
    json_read_string(R"("ab\u00e9c")", buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    json_read_string(R"("a\u00e9")", buf, sizeof buf);
    EXPECT_STREQ(buf, "a\xC3\xA9");
}

TEST(JsonReadNumbers, ValueAndTerminator) {
    float f = -1.0f;
    const std::string quoted = R"( "2"})";
    // A quoted number counts as 0, and the scan goes on to the closing brace at offset 4.
    EXPECT_EQ(offset(quoted, json_read_float(quoted.c_str(), &f)), 4);
    EXPECT_EQ(f, 0.0f);
    const std::string trailing = "  1.5x,";
    EXPECT_EQ(offset(trailing, json_read_float(trailing.c_str(), &f)), 6);
    EXPECT_EQ(f, 1.5f);

    int32_t i = -1;
    const std::string fraction = "16000.5}";
    // The integer ends at the point, but the returned position is that of the brace, so the
    // fraction is not read as something else.
    EXPECT_EQ(offset(fraction, json_read_int32(fraction.c_str(), &i)), 7);
    EXPECT_EQ(i, 16000);
    json_read_int32("4294967296", &i);  // 2^32 must not wrap to 0
    EXPECT_EQ(i, INT32_MAX);
    json_read_int32("-2147483649", &i);
    EXPECT_EQ(i, INT32_MIN);
}

TEST(JsonReadIntArray, CapacityCountAndPosition) {
    int64_t ids[4] = {0, 0, 0, 0};
    // Starts nonzero to show that the count is cleared even when the value is no array.
    int32_t count = 7;
    const std::string not_array = " 5";
    EXPECT_EQ(json_read_int_array(not_array.c_str(), ids, 2, &count), nullptr);
    EXPECT_EQ(count, 0);

    const std::string three = " [1, 2 ,3] x";
    // The third number is scanned but neither stored nor counted, so the position is still behind
    // the bracket, at 10.
    EXPECT_EQ(offset(three, json_read_int_array(three.c_str(), ids, 2, &count)), 10);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0) << "nothing stored past the capacity";

    const std::string cut = "[1,";
    // Unlike a value that is no array, a cut one keeps what was read and returns the end of the
    // text.
    EXPECT_EQ(offset(cut, json_read_int_array(cut.c_str(), ids, 4, &count)), 3);
    EXPECT_EQ(count, 1);
    const std::string open = "[ ";
    EXPECT_EQ(offset(open, json_read_int_array(open.c_str(), ids, 4, &count)), 2);
    EXPECT_EQ(count, 0);
}

}  // namespace
