// The sentence splitter by language (abbreviations and ordinals whose '.'
// ends nothing) and the pieces an over-long sentence is cut into before it is
// phonemized.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "phonemes/sentences.h"

namespace {

// Turns byte spans back into strings, so that the tables below can compare whole lists of readable
// text. The sentence tests take their spans from sentence_split under one language's rules, or ask
// clause_terminator about a single stretch. The piece tests start from one span over the whole
// text and check how sentence_pieces divides it, first on short rows with exact results and then
// on a long text by its totals.
std::vector<std::string> sentences_in(const char* language, const std::string& text) {
    std::vector<std::string> out;
    for (const TextSpan& s : sentence_split(text.data(), text.size(), sentence_rules_for(language)))
        out.push_back(text.substr(s.offset, s.length));
    return out;
}

// Rows pair a '.' that must not end a sentence with one that must. In German "Am 3. Mai" stays
// whole because a month follows the number, while "Er wurde 3. Dann" splits at the same "3.".
TEST(SentenceRules, EachLanguageKeepsItsAbbreviationsInside) {
    using V = std::vector<std::string>;
    const struct {
        const char* language;
        const char* text;
        V sentences;
    } cases[] = {
        {"fr_FR",
         "M. Dupont est là. Voir p. 12 du livre.",
         {"M. Dupont est là.", "Voir p. 12 du livre."}},
        {"fr-fr", "Mme. Roux et Mlle. Roux. Fin.", {"Mme. Roux et Mlle. Roux.", "Fin."}},
        {"de_DE", "Das ist Nr. 5 im Regal.", {"Das ist Nr. 5 im Regal."}},
        {"de", "Obst, z. B. Äpfel und Birnen.", {"Obst, z. B. Äpfel und Birnen."}},
        {"de", "Obst, z.B. Äpfel. Gut.", {"Obst, z.B. Äpfel.", "Gut."}},
        {"de",
         "Am 3. Mai kam er. Am 4. März ging er.",
         {"Am 3. Mai kam er.", "Am 4. März ging er."}},
        {"de", "Er wurde 3. Dann ging er.", {"Er wurde 3.", "Dann ging er."}},
        {"de", "Das heißt, d. h. Ja.", {"Das heißt, d. h. Ja."}},
        {"es_ES",
         "El Sr. García vino. Ver pág. 4 hoy.",
         {"El Sr. García vino.", "Ver pág. 4 hoy."}},
        {"es", "Viven en EE. UU. Desde hace años.", {"Viven en EE. UU. Desde hace años."}},
        {"it_IT",
         "Il Dott. Rossi e il Sig. Bianchi. Poi.",
         {"Il Dott. Rossi e il Sig. Bianchi.", "Poi."}},
        {"pt_BR", "A Sra. Silva e o Dr. Costa. Fim.", {"A Sra. Silva e o Dr. Costa.", "Fim."}},
        // An abbreviation of one language is a word of another.
        {"en_US", "I saw M. Then I left.", {"I saw M.", "Then I left."}},
        {"de", "Dr. Meier kam. Prof. Kunz auch.", {"Dr. Meier kam.", "Prof. Kunz auch."}},
        // A word that merely ends in the letters of an abbreviation.
        {"de", "Er las Tonr. Dann nichts.", {"Er las Tonr.", "Dann nichts."}},
        {"fr", "Un cap. Puis rien.", {"Un cap.", "Puis rien."}},
        // No table: English rules.
        {"xx", "Dr. Who came. Next.", {"Dr. Who came.", "Next."}},
        {nullptr, "Mr. X. Y", {"Mr. X.", "Y"}},
    };
    // The null language needs a substitute in the message, since streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(sentences_in(c.language, c.text), c.sentences)
            << (c.language ? c.language : "null") << ": " << c.text;
}

// The first and third calls pass the same text and numbers, so only the rules can turn the result
// from 0 into '.'.
TEST(SentenceRules, ClauseTerminatorIgnoresTheLanguagesAbbreviations) {
    const SentenceRules* de = sentence_rules_for("de");
    EXPECT_EQ(clause_terminator("Nr. 5", 0, 4, true, de), 0);
    EXPECT_EQ(clause_terminator("z. B. \xc3\x84pfel", 0, 3, true, de), 0);
    EXPECT_EQ(clause_terminator("Nr. 5", 0, 4, true, sentence_rules_for("en")), '.');
    EXPECT_EQ(clause_terminator("Haus. D", 0, 7, true, de), '.');
}

// The length check sits here so that every table row gets it, and it counts bytes, not characters.
// It does not stop the loop, so the full list is still returned for comparison.
std::vector<std::string> pieces_of(const std::string& text, size_t max) {
    std::vector<std::string> out;
    for (const TextSpan& p : sentence_pieces(text.data(), {0, text.size()}, max)) {
        EXPECT_LE(p.length, max) << text;
        out.push_back(text.substr(p.offset, p.length));
    }
    return out;
}

// With a limit of 12, "one two, three four five six" has its comma at index 7, in the second half
// of the window, so the cut follows it although a later space at 8 would fit. In "aaaa, bbbb cccc
// dddd" the comma at 4 is too early, and the space at 10 is used.
TEST(SentencePieces, CutAtClausesThenWordsThenCharacters) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        size_t max;
        V pieces;
    } cases[] = {
        {"short one", 20, {"short one"}},
        {"  padded  ", 20, {"padded"}},
        {"aaaa, bbbb cccc dddd", 12, {"aaaa, bbbb", "cccc dddd"}},
        {"one two, three four five six", 12, {"one two,", "three four", "five six"}},
        // A comma in the first half is too early: the last space wins.
        {"ab, cdefgh ijkl mnop", 14, {"ab, cdefgh", "ijkl mnop"}},
        {"hello\nhello\nhello\nhello", 12, {"hello\nhello", "hello\nhello"}},
        {"abcdefghijklmnopqrst", 8, {"abcdefgh", "ijklmnop", "qrst"}},
        // Never inside a character: "é" is two bytes.
        {"aaaaaaa\xc3\xa9zzz", 8, {"aaaaaaa", "\xc3\xa9zzz"}},
        {"", 8, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces_of(c.text, c.max), c.pieces) << c.text;
}

TEST(SentencePieces, ATextWithoutEndsIsCutInBoundedPiecesCoveringIt) {
    std::string text;
    while (text.size() < 1000000) text += "hello\n";
    const auto pieces = sentence_pieces(text.data(), {0, text.size()});
    size_t covered = 0;
    // End of the previous piece, from which the next gap is measured.
    size_t at = 0;
    for (const TextSpan& p : pieces) {
        ASSERT_LE(p.length, SENTENCE_PIECE_MAX_BYTES);
        // Rules out overlapping or reordered pieces, which the sum of lengths alone could miss.
        ASSERT_GE(p.offset, at);
        for (size_t i = at; i < p.offset; ++i)
            ASSERT_EQ(text[i], '\n');  // only white space left out
        at = p.offset + p.length;
        covered += p.length;
    }
    // The loop looks only at gaps before a piece, so this total is what accounts for the newline
    // after the last one. Four "hello\n" lines cut at 12 would give two pieces of 11 bytes: 22 =
    // 24 - 2.
    EXPECT_EQ(covered,
              text.size() - pieces.size());  // every word spoken, one separator dropped each
    EXPECT_GT(pieces.size(), text.size() / SENTENCE_PIECE_MAX_BYTES);
}

}  // namespace
