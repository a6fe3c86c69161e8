// The lexicon's reader and matcher: which words of a text an entry takes
// (case, word boundaries in several scripts, phrases, longest first), and
// the lines a lexicon is refused for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lexicon/lexicon.h"
#include "lexicon/lexicon_file.h"
#include "test_support.h"

namespace {

// text with each match replaced by {pronunciation} (IPA) or <respelling>.
std::string applied(const std::string& lexicon, const std::string& text,
                    const std::string& second = "") {
    // An empty second text is accepted by the parser and gives b nothing to match, so a call with
    // one lexicon behaves as if b were absent.
    Lexicon a, b;
    std::string error;
    EXPECT_EQ(lexicon_parse(lexicon.data(), lexicon.size(), &a, &error), 0) << error;
    EXPECT_EQ(lexicon_parse(second.data(), second.size(), &b, &error), 0) << error;
    // The order here is the precedence: where a and b list the same words, the match comes from a.
    const Lexicon* both[] = {&a, &b};
    std::string out;
    size_t at = 0;
    // Offsets are bytes into text, and at marks the end of the last match. The matches must come
    // in ascending order without overlap, or m.offset - at would wrap around as an unsigned
    // number.
    for (const LexiconMatch& m : lexicon_find(both, 2, text.data(), text.size())) {
        out += text.substr(at, m.offset - at);
        out +=
            m.entry->ipa ? "{" + m.entry->pronunciation + "}" : "<" + m.entry->pronunciation + ">";
        at = m.offset + m.length;
    }
    // Copies what follows the last match. With no match at is still 0, so the text comes back
    // unchanged, which is what the negative cases compare against.
    return out + text.substr(at);
}

TEST(Lexicon, EntriesTakeExactlyTheWordsTheyList) {
    // New York stands before New York City, so the longer match can't come from file order. The
    // last line ends in CRLF, and the expected C3PO result holds no carriage return, so the reader
    // has to drop it.
    const std::string lex =
        "# names\n"
        "Kelvomar\t/k\xc9\x9blvom\xc9\x91\xc9\xb9/\n"
        "nice\texact\tneece\n"
        "New York\tany\t/nu\xcb\x90 j\xc9\x94\xc9\xb9k/\n"
        "New York City\t/\xcb\x88\xc9\xb2\xc9\x99\xca\x8a/\n"
        "don't\tdoant\n"
        "\xc3\x89t\xc3\xa9\t/ete/\n"
        "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0\t/mask\xcb\x88va/\n"
        "C3PO\t/si\xcb\x90\xce\xb8\xc9\xb9i\xcb\x90pi\xcb\x90o\xca\x8a/\r\n";
    // One space in an entry stands for a run of white space in the text, two spaces or a newline
    // included. Digits and an apostrophe followed by a letter continue a word, which is why C3PO2
    // and don't's stay as they are.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"Kelvomar speaks.", "{k\xc9\x9blvom\xc9\x91\xc9\xb9} speaks."},
        {"KELVOMAR, kelvomar!",
         "{k\xc9\x9blvom\xc9\x91\xc9\xb9}, {k\xc9\x9blvom\xc9\x91\xc9\xb9}!"},
        {"Kelvomars and xKelvomar", "Kelvomars and xKelvomar"},  // inside longer words
        {"(Kelvomar)\"Kelvomar\"",
         "({k\xc9\x9blvom\xc9\x91\xc9\xb9})\"{k\xc9\x9blvom\xc9\x91\xc9\xb9}\""},
        {"nice Nice NICE", "<neece> Nice NICE"},  // exact case
        {"New York City, new  york, New\nYork",
         "{\xcb\x88\xc9\xb2\xc9\x99\xca\x8a}, {nu\xcb\x90 j\xc9\x94\xc9\xb9k}, {nu\xcb\x90 "
         "j\xc9\x94\xc9\xb9k}"},
        {"New Yorker", "New Yorker"},
        {"don't dont don", "<doant> dont don"},
        {"I don\xe2\x80\x99t", "I <doant>"},  // the typographic apostrophe
        {"don't's", "don't's"},
        {"\xc3\xa9t\xc3\xa9 \xc3\x89T\xc3\x89 \xc3\xa9t\xc3\xa9s",
         "{ete} {ete} \xc3\xa9t\xc3\xa9s"},  // Latin-1 case
        {"\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0\xe2\x80\xa6",
         "{mask\xcb\x88va}\xe2\x80\xa6"},  // Cyrillic, then an ellipsis
        {"c3po 3C3PO C3PO2",
         "{si\xcb\x90\xce\xb8\xc9\xb9i\xcb\x90pi\xcb\x90o\xca\x8a} 3C3PO C3PO2"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(applied(lex, c.text), c.result) << c.text;
}

TEST(Lexicon, TheFirstLexiconWinsATieAndTheLongerEntryWinsAlways) {
    const std::string call = "New\tnoo\n";
    const std::string voice = "new\tnyoo\nNew York\tnoo york\n";
    // Both lexicons match the same three bytes, so the tie falls to the first one passed, giving
    // noo and not nyoo.
    EXPECT_EQ(applied(call, "New day", voice), "<noo> day");
    // Length is weighed before precedence: New York in the second lexicon covers eight bytes and
    // beats the three of New in the first.
    EXPECT_EQ(applied(call, "New York", voice), "<noo york>");
    // Within one lexicon a later line amends an earlier one.
    EXPECT_EQ(applied("tomato\ttomayto\ntomato\ttomahto\n", "tomato"), "<tomahto>");
}

TEST(Lexicon, MalformedLinesAreRefusedWithTheirNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"ok\tfine\nno tab here\n",
         "line 2: not WORDS<tab>PRONUNCIATION or WORDS<tab>CASE<tab>PRONUNCIATION"},
        {"a\tb\tc\td\n", "line 1: not WORDS<tab>PRONUNCIATION or WORDS<tab>CASE<tab>PRONUNCIATION"},
        {"word\tupper\tx\n", "line 1: case \"upper\" is not any or exact"},
        {"\n\nword\t//\n", "line 3: no pronunciation"},
        {"hi, there\tx\n", "line 1: \"hi, there\" is not words separated by spaces"},
        {"\t/a/\n", "line 1: \"\" is not words separated by spaces"},
    };
    for (const auto& c : cases) {
        Lexicon lex;
        std::string error;
        EXPECT_EQ(lexicon_parse(c.text, std::char_traits<char>::length(c.text), &lex, &error), -1)
            << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Lexicon, FilesAreReadOrNamedMissing) {
    TempDir dir;
    // The file begins with a UTF-8 byte order mark, which must not become part of the first word
    // or make the line malformed.
    write_file(dir.file("voice.onnx.lexicon.tsv"), "\xEF\xBB\xBFword\t/w/\n");
    Lexicon lex;
    std::string error;
    // Starts as true so that the later check proves a successful load clears it.
    bool missing = true;
    ASSERT_EQ(lexicon_load(lexicon_path_for_model(dir.file("voice.onnx").c_str()).c_str(), &lex,
                           &error, &missing),
              0)
        << error;
    EXPECT_EQ(lex.entries.size(), 1u);
    EXPECT_FALSE(missing);
    EXPECT_EQ(lexicon_load(dir.file("none.tsv").c_str(), &lex, &error, &missing), -1);
    EXPECT_TRUE(missing);
    // A file that exists but doesn't parse also returns -1; only missing tells the two failures
    // apart. The message puts the file's name before the parser's line number.
    write_file(dir.file("bad.tsv"), "x\n");
    EXPECT_EQ(lexicon_load(dir.file("bad.tsv").c_str(), &lex, &error, &missing), -1);
    EXPECT_FALSE(missing);
    EXPECT_NE(error.find("bad.tsv line 1: "), std::string::npos) << error;
}

}  // namespace
