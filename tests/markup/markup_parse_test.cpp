// The markup reader over tables of documents: the segments they give, the
// byte spans those come from, the values of attributes, and the documents
// refused with their line and column.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markup/markup.h"
#include "markup/markup_values.h"
#include "markup/say_as.h"

namespace {

// A plan in one line: text as it is, [ipa], <seconds>, #mark, | for a
// sentence boundary; prosody and voice after '@' where not the defaults.
std::string render(const MarkupPlan& plan) {
    std::string out;
    for (const MarkupSegment& s : plan.segments) {
        // The separator is written ahead of each segment but the first, so an empty plan renders
        // as an empty string, as for <speak/>.
        if (!out.empty()) out += ' ';
        char buf[64];
        switch (s.kind) {
            case MarkupKind::Text:
                out += "'" + s.text + "'";
                break;
            case MarkupKind::Phonemes:
                out += "[" + s.text + "]";
                break;
            case MarkupKind::Break:
                // %g drops trailing zeros: 2.0 seconds prints as <2s> and 0.25 as <0.25s>.
                std::snprintf(buf, sizeof buf, "<%gs>", s.seconds);
                out += buf;
                break;
            case MarkupKind::Mark:
                out += "#" + s.text;
                break;
            case MarkupKind::SentenceEnd:
                out += "|";
                break;
        }
        // Rate, volume and voice are shown for spoken segments only, so a break or mark inside a
        // prosody element renders without them.
        if (s.kind == MarkupKind::Text || s.kind == MarkupKind::Phonemes) {
            // An exact comparison is enough because the default 1.0 is represented exactly in a
            // float. If one of the two differs, both are printed.
            if (s.rate != 1.0f || s.volume != 1.0f) {
                // %g keeps six significant digits, so the factor for +6dB, 1.9952623, appears in
                // the tables as 1.99526.
                std::snprintf(buf, sizeof buf, "@r%g,v%g", static_cast<double>(s.rate),
                              static_cast<double>(s.volume));
                out += buf;
            }
            if (!s.voice.empty()) out += "@" + s.voice;
        }
    }
    return out;
}

// Folds both outcomes into one string, so a table can hold either a rendered plan or "error
// LINE:COLUMN message". The plan is rendered only after markup_parse returns 0.
std::string parse(const std::string& doc, const char* language = "en_US") {
    MarkupPlan plan;
    MarkupError error;
    if (markup_parse(doc.data(), doc.size(), language, &plan, &error) != 0)
        return "error " + std::to_string(error.line) + ":" + std::to_string(error.column) + " " +
               error.message;
    return render(plan);
}

// Nested prosody multiplies: 150% around slow gives 1.5 x 0.75 = 1.125, while the inner text keeps
// the outer volume, 10^(6/20) = 1.99526. Breaks are capped one by one, so 30s becomes 10s and the
// following 9s stays whole. Unknown elements pass their text through, but desc is dropped. The
// document declared as ISO-8859-1 is still read as UTF-8: its two bytes give one é, not two
// characters.
TEST(MarkupParse, DocumentsGiveTheirSegments) {
    const struct {
        const char* doc;
        const char* plan;
    } cases[] = {
        {"<speak>Hello <break time=\"2s\"/> world.</speak>", "'Hello ' <2s> ' world.'"},
        {"<speak>a<break time='250ms'/>b<break/>c<break strength='x-weak'/>d</speak>",
         "'a' <0.25s> 'b' <0.5s> 'c' <0.1s> 'd'"},
        {"<speak><p><s>One.</s><s>Two</s></p></speak>", "| | 'One.' | | 'Two' | |"},
        {"<speak>a <prosody rate='150%' volume='+6dB'>b <prosody rate='slow'>c</prosody></prosody> "
         "d</speak>",
         "'a ' 'b '@r1.5,v1.99526 'c'@r1.125,v1.99526 ' d'"},
        {"<speak><prosody rate='x-fast' volume='soft'>q</prosody><prosody rate='-50%' "
         "volume='50'>r</prosody></speak>",
         "'q'@r2,v0.5 'r'@r0.5,v0.5"},
        {"<speak>Say <phoneme alphabet='ipa' "
         "ph='t\xc9\x99\xcb\x88me\xc9\xaato\xca\x8a'>tomato</phoneme>.</speak>",
         "'Say ' [t\xc9\x99\xcb\x88me\xc9\xaato\xca\x8a] '.'"},
        {"<speak><phoneme alphabet='x-sampa' ph='t@'>tomato</phoneme></speak>", "'tomato'"},
        {"<speak><sub alias='World Wide Web'>WWW</sub> site</speak>", "'World Wide Web' ' site'"},
        {"<speak><say-as interpret-as='characters'>IBM</say-as></speak>", "'I-B-M-'"},
        {"<speak><say-as interpret-as='digits'>123</say-as></speak>", "'1 2 3'"},
        {"<speak><say-as interpret-as='ordinal'>22</say-as></speak>", "'22nd'"},
        {"<speak><say-as interpret-as='date' format='dmy'>03/05/2020</say-as></speak>",
         "'May 3, 2020'"},
        {"<speak><say-as interpret-as='telephone'>+1-555-0100</say-as></speak>",
         "'+ 1, 5 5 5, 0 1 0 0'"},
        {"<speak><say-as interpret-as='unheard-of'>x y</say-as></speak>", "'x y'"},
        {"<speak>Go<mark name='here'/> on <mark name='there'/></speak>",
         "'Go' #here ' on ' #there"},
        {"<speak><voice name='bo'>Hi <emphasis>you</emphasis></voice> all</speak>",
         "'Hi '@bo 'you'@bo ' all'"},
        {"<speak><unknown>spoken <b>too</b></unknown><desc>not this</desc></speak>",
         "'spoken ' 'too'"},
        {"<speak>Tom &amp; Jerry &lt;3 &#233;</speak>", "'Tom & Jerry <3 \xc3\xa9'"},
        {"<speak><![CDATA[a <b> c]]><!-- no --><?pi x?></speak>", "'a <b> c'"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><speak>\xc3\xa9</speak>", "'\xc3\xa9'"},
        {"<speak/>", ""},
        {"<speak><break time='30s'/><break time='9s'/></speak>", "<10s> <9s>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.doc), c.plan) << c.doc;
}

// The language decides the order of a numeric date without a format: 4/3/2020 is 4 March in
// Spanish, while 3/4/2020 is March 4 in English, en_GB included. A year-first date needs no such
// choice. Month 13 doesn't exist, so 2020-13 is spoken as written instead of being refused.
TEST(MarkupParse, SayAsFollowsTheVoicesLanguage) {
    const struct {
        const char* language;
        const char* doc;
        const char* plan;
    } cases[] = {
        {"de_DE", "<speak><say-as interpret-as='ordinal'>3</say-as></speak>", "'3.'"},
        {"fr", "<speak><say-as interpret-as='ordinal'>1</say-as></speak>", "'1er'"},
        {"es", "<speak><say-as interpret-as='ordinal'>3</say-as></speak>", "'3\xc2\xba'"},
        {"de", "<speak><say-as interpret-as='date'>2020-03-04</say-as></speak>",
         "'4. M\xc3\xa4rz 2020'"},
        {"es", "<speak><say-as interpret-as='date'>4/3/2020</say-as></speak>",
         "'4 de marzo de 2020'"},
        {"en_GB", "<speak><say-as interpret-as='date'>3/4/2020</say-as></speak>",
         "'March 4, 2020'"},
        {"en", "<speak><say-as interpret-as='date' format='ym'>2020-13</say-as></speak>",
         "'2020-13'"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.doc, c.language), c.plan) << c.doc;
}

// Spans count raw bytes of the document, not of the decoded text: " w&amp;rld " takes 11 bytes
// though it is spoken as 7 characters. A sub element's span covers the whole element from tag to
// tag, since its alias has no text of its own in the content.
TEST(MarkupParse, SpansAreTheBytesOfTheCallersDocument) {
    const std::string doc =
        "<speak>Hello <break time=\"2s\"/> w&amp;rld <sub alias=\"x\">abc</sub>"
        "<mark name=\"m\"/></speak>";
    MarkupPlan plan;
    MarkupError error;
    // Stops here on failure, because the spans below mean something only for a plan that was
    // parsed.
    ASSERT_EQ(markup_parse(doc.data(), doc.size(), "en", &plan, &error), 0) << error.message;
    std::vector<std::string> spans;
    for (const MarkupSegment& s : plan.segments) spans.push_back(doc.substr(s.offset, s.length));
    EXPECT_EQ(spans,
              (std::vector<std::string>{"Hello ", "<break time=\"2s\"/>", " w&amp;rld ",
                                        "<sub alias=\"x\">abc</sub>", "<mark name=\"m\"/>"}));
}

TEST(MarkupParse, MalformedAndOverTheBoundsAreRefusedWithTheirPlace) {
    // The root and 63 more are allowed; the 65th level is not.
    std::string deep = "<speak>";
    // With the root this opens one level too many. The 63 allowed tags of ten bytes follow the
    // seven of <speak>, so the refused one begins at column 7 + 630 + 1 = 638. The tags are never
    // closed: the depth has to be refused before the missing end is noticed.
    for (int i = 0; i < MARKUP_MAX_DEPTH; ++i) deep += "<emphasis>";
    std::string many = "<speak>";
    // The root counts as an element too, so the last <s/> is number 100001. It begins after 7 +
    // 99999 x 4 = 400003 bytes, hence column 400004.
    for (int i = 0; i < MARKUP_MAX_ELEMENTS; ++i) many += "<s/>";
    many += "</speak>";
    // Nested entities would expand &b; to forty letters. The expected column, 38, is that of the
    // opening bracket, so the refusal comes before an entity is declared or expanded.
    const std::string laughs =
        "<?xml version='1.0'?><!DOCTYPE speak [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
        "<speak>&b;</speak>";
    // An external subset has no bracket, so here the place reported is the closing > at column 44.
    const std::string external = "<!DOCTYPE speak SYSTEM 'file:///etc/passwd'><speak>x</speak>";
    const struct {
        std::string doc;
        const char* result;
    } cases[] = {
        {"<speak>Hello <break time=\"2s\"> world.</speak>", "error 1:40 mismatched tag"},
        {"<speak>a\n  <b>c</speak>", "error 2:9 mismatched tag"},
        {"<speak>unclosed", "error 1:16 no element found"},
        {"<speak>&nbsp;</speak>", "error 1:8 undefined entity"},
        {"", "error 1:1 no element found"},
        {"<speak>a</speak><speak>b</speak>", "error 1:17 junk after document element"},
        {"<speak><break time='soon'/></speak>",
         "error 1:8 break time \"soon\" is not like 500ms or 2s"},
        {"<speak><prosody rate='0x2'>a</prosody></speak>",
         "error 1:8 prosody rate \"0x2\" is not a rate"},
        {"<speak><prosody volume='loudest'>a</prosody></speak>",
         "error 1:8 prosody volume \"loudest\" is not a volume"},
        {"<speak><mark/></speak>", "error 1:8 mark without a name"},
        {deep, "error 1:638 elements nested deeper than 64"},
        {many, "error 1:400004 more than 100000 elements"},
        {laughs, "error 1:38 a document type declaration is not accepted"},
        {external, "error 1:44 a document type declaration is not accepted"},
        {"<speak>\xff</speak>", "error 1:8 not well-formed (invalid token)"},
    };
    // Only the first 80 bytes go into a failure message, because the document with too many
    // elements is about 400 KB long.
    for (const auto& c : cases) EXPECT_EQ(parse(c.doc), c.result) << c.doc.substr(0, 80);
}

// A byte order mark, leading white space and an XML declaration may come before the root. The name
// must end after speak, so <speaker> is plain text, and so is a <speak> further on in a sentence.
TEST(MarkupDetect, OnlyATextThatBeginsWithSpeak) {
    const struct {
        const char* text;
        bool markup;
    } cases[] = {
        {"<speak>Hi</speak>", true},
        {"  \n<speak version='1.1'>Hi</speak>", true},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<speak>Hi</speak>", true},
        {"<speak/>", true},
        {"<speaker>Hi</speaker>", false},
        {"Say <speak> aloud", false},
        {"<p>Hi</p>", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markup_detect(c.text, std::char_traits<char>::length(c.text)), c.markup)
            << c.text;
}

// A signed percentage is relative to 1 and an unsigned one absolute: +20% is 1.2, 150% is 1.5. A
// bare number is a factor for a rate (0.8) but a percentage for a volume (100 is 1.0). A rate of
// zero is refused, while a volume may reach it: -200% would give -1 and is held at 0.
TEST(MarkupValues, RatesVolumesAndTimes) {
    const struct {
        const char* value;
        bool ok;
        float factor;
    } rates[] = {{"150%", true, 1.5f}, {"+20%", true, 1.2f},   {"-50%", true, 0.5f},
                 {"0.8", true, 0.8f},  {"x-slow", true, 0.5f}, {"Fast", true, 1.5f},
                 {"-100%", false, 0},  {"0", false, 0},        {"1e3", false, 0},
                 {"fast!", false, 0},  {"", false, 0},         {"+1.5", false, 0}};
    for (const auto& c : rates) {
        // Starts at a value that no accepted row expects, so a success that leaves the output
        // unwritten fails the comparison. For refused values the output isn't checked.
        float f = -1;
        EXPECT_EQ(markup_rate(c.value, &f), c.ok) << c.value;
        if (c.ok) {
            EXPECT_FLOAT_EQ(f, c.factor) << c.value;
        }
    }
    const struct {
        const char* value;
        bool ok;
        float factor;
    } volumes[] = {{"+6dB", true, 1.9952623f}, {"-6dB", true, 0.5011872f}, {"0dB", true, 1.0f},
                   {"50%", true, 0.5f},        {"+10%", true, 1.1f},       {"100", true, 1.0f},
                   {"silent", true, 0.0f},     {"x-loud", true, 2.0f},     {"-200%", true, 0.0f},
                   {"+99dB", false, 0},        {"loud-ish", false, 0},     {"-5", false, 0}};
    for (const auto& c : volumes) {
        float f = -1;
        EXPECT_EQ(markup_volume(c.value, &f), c.ok) << c.value;
        if (c.ok) {
            EXPECT_FLOAT_EQ(f, c.factor) << c.value;
        }
    }
    // A time without a unit is in milliseconds, so 300 gives 0.3 seconds. White space around the
    // value is ignored, but between number and unit it is refused, as are negative times and other
    // units.
    const struct {
        const char* value;
        bool ok;
        double seconds;
    } times[] = {{"2s", true, 2.0},  {"1.5s", true, 1.5}, {"250ms", true, 0.25},
                 {"300", true, 0.3}, {" 2s ", true, 2.0}, {"-1s", false, 0},
                 {"2 s", false, 0},  {"2min", false, 0},  {"s", false, 0}};
    for (const auto& c : times) {
        double s = -1;
        EXPECT_EQ(markup_break_time(c.value, &s), c.ok) << c.value;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(s, c.seconds) << c.value;
        }
    }
}

}  // namespace
