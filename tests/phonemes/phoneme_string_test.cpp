// The decoder and filter of the phoneme strings espeak-ng returns, over a
// table of strings. Each row is a sequence of returned strings collected one
// after another, as phonemize does with the clauses of a text.
// Portable: built and run on Windows too (tests/windows).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "phonemes/phonemizer.h"

namespace {

constexpr int32_t UNTOUCHED = -7;

struct CollectCase {
    const char* name;
    std::vector<std::string> strings;  // raw bytes; each is NUL-terminated when passed
    int start;                         // the count passed with the first string
    int max;
    std::u32string expected;  // what lands in out[start..]
};

}  // namespace

TEST(PhonemeStringCollect, Table) {
    const CollectCase cases[] = {
        {"empty", {""}, 0, 16, U""},
        {"ASCII", {"abc"}, 0, 16, U"abc"},
        {"IPA", {"həlˈoʊ"}, 0, 16, U"həlˈoʊ"},
        {"marker removed", {"ab(en)cd"}, 0, 16, U"abcd"},
        {"only a marker", {"(en)"}, 0, 16, U""},
        {"marker pair as espeak-ng gives it", {"(en)ðə(de) kvˈɪk"}, 0, 32, U"ðə kvˈɪk"},
        {"unclosed '(' drops the rest of its string only", {"ab(en", "x)y"}, 0, 16, U"abx)y"},
        {"no nesting: the first ')' ends the span", {"a((b)c)d"}, 0, 16, U"ac)d"},
        {"')' outside a span is kept", {"a)b)"}, 0, 16, U"a)b)"},
        {"zero width joiner and no-break space dropped", {"a\u200Db\uFEFFc"}, 0, 16, U"abc"},
        {"invisible characters inside a span", {"(\u200D)\uFEFF"}, 0, 16, U""},
        {"two, three and four byte forms",
         {"\xC9\x90\xE2\x82\xAC\xF0\x9F\x98\x80"},
         0,
         16,
         U"\u0250\u20AC\U0001F600"},
        {"lead bytes 0x80-0xBF and 0xF8-0xFF stand for themselves",
         {"\x80\xBF"
          "a\xF8\xFF"},
         0,
         16,
         U"\x80\xBF"
         "a\xF8\xFF"},
        // The bytes after a lead byte are taken without testing their pattern.
        {"continuation pattern not checked",
         {"\xC9"
          "a"},
         0,
         16,
         U"\x0261"},
        {"overlong '(' opens a span",
         {"a\xC0\xA8"
          "b)c"},
         0,
         16,
         U"ac"},
        {"values above U+10FFFF as computed", {"\xF7\xBF\xBF\xBF"}, 0, 16, U"\x1FFFFF"},
        {"two bytes cut by the NUL", {"a\xC9"}, 0, 16, U"a"},
        {"three bytes cut by the NUL", {"a\xE2\x82"}, 0, 16, U"a"},
        {"four bytes cut by the NUL", {"a\xF0\x9F\x98", "b"}, 0, 16, U"ab"},
        {"max bound", {"abc(x)d", "ef"}, 0, 2, U"ab"},
        {"max reached across strings", {"abc", "def"}, 0, 4, U"abcd"},
        {"start count kept, bound counts from 0", {"abc"}, 2, 4, U"ab"},
        {"start at max stores nothing", {"abc"}, 3, 3, U""},
        {"max 0", {"abc"}, 0, 0, U""},
        {"negative max", {"abc"}, 0, -1, U""},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> out(40, UNTOUCHED);
        int count = c.start;
        for (const std::string& s : c.strings) {
            // A heap copy that ends at its NUL, so a sanitizer build catches
            // any read past it.
            auto bytes = std::make_unique<char[]>(s.size() + 1);
            std::memcpy(bytes.get(), s.c_str(), s.size() + 1);
            count = phoneme_string_collect(bytes.get(), out.data(), count, c.max);
        }
        ASSERT_EQ(count, c.start + static_cast<int>(c.expected.size()));
        for (int i = 0; i < c.start; i++) EXPECT_EQ(out[i], UNTOUCHED);
        EXPECT_EQ(std::u32string(out.begin() + c.start, out.begin() + count), c.expected);
        for (size_t i = static_cast<size_t>(count); i < out.size(); i++)
            ASSERT_EQ(out[i], UNTOUCHED) << "written past the count at " << i;
    }
}

TEST(PhonemeStringCollect, StopsAtTheNulOfACutSequence) {
    // What follows the NUL would complete the sequences and add 'z' if the
    // decoder read on.
    const char two[] = "a\xC9\0\x90z";
    const char four[] = "a\xF0\x9F\0\x98\x80z";
    for (const char* s : {two, four}) {
        int32_t out[8] = {};
        ASSERT_EQ(phoneme_string_collect(s, out, 0, 8), 1);
        EXPECT_EQ(out[0], 'a');
    }
}
