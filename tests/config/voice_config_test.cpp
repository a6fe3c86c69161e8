// The voice configuration reader over a table of documents, and over files
// that are missing, unreadable, huge, deeply nested or cut short.
// Portable: built and run on Windows too (tests/windows).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/json_scan.h"
#include "config/voice_config.h"
#include "test_support.h"

namespace {

// The record as a reset leaves it, built here field by field.
VoiceConfig defaults() {
    VoiceConfig c;
    // Clears the unused map entries and ID slots too, which the comparisons look at as well.
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.voice, "en-us");
    c.noise_scale = 0.667f;
    c.length_scale = 1.0f;
    c.noise_w = 0.8f;
    c.sample_rate = 22050;
    return c;
}

// A record full of junk, so that a missing reset shows.
VoiceConfig garbage() {
    VoiceConfig c;
    // No byte is zero, so the voice has no terminator and the count is far out of range until the
    // reader sets them.
    std::memset(&c, 0x5A, sizeof c);
    return c;
}

void set_voice(VoiceConfig& c, const std::string& voice) {
    // Strictly less, because the terminator needs a byte as well.
    ASSERT_LT(voice.size(), sizeof c.voice);
    std::memset(c.voice, 0, sizeof c.voice);
    std::memcpy(c.voice, voice.data(), voice.size());
}

void add(VoiceConfig& c, int32_t codepoint, std::initializer_list<int64_t> ids) {
    // Appends at the count and advances it, so calls must follow the order of the document. There
    // is no bounds check: callers stay within the capacities of the map and of the entry.
    PhonemeIdEntry& e = c.phoneme_id_map[c.phoneme_id_map_count++];
    e.codepoint = codepoint;
    for (int64_t id : ids) e.ids[e.id_count++] = id;
}

std::string describe(const PhonemeIdEntry& e) {
    std::ostringstream out;
    out << "U+" << std::hex << e.codepoint << std::dec << " [";
    // Prints the slots beyond the count too, because a difference there also makes two entries
    // unequal.
    for (int i = 0; i < MAX_IDS_PER_PHONEME; ++i) out << (i ? "," : "") << e.ids[i];
    out << "] count " << e.id_count;
    return out.str();
}

// Compares member by member instead of with memcmp, so padding bytes play no part. Slots past
// id_count have to agree as well.
bool same_entry(const PhonemeIdEntry& a, const PhonemeIdEntry& b) {
    if (a.codepoint != b.codepoint || a.id_count != b.id_count) return false;
    for (int i = 0; i < MAX_IDS_PER_PHONEME; ++i) {
        if (a.ids[i] != b.ids[i]) return false;
    }
    return true;
}

// What holds after any read, whatever the text.
void expect_invariants(const VoiceConfig& c) {
    // An ASSERT in this helper leaves only the helper; the calling test goes on with its own
    // checks.
    ASSERT_NE(std::memchr(c.voice, '\0', sizeof c.voice), nullptr) << "voice not terminated";
    ASSERT_GE(c.phoneme_id_map_count, 0);
    ASSERT_LE(c.phoneme_id_map_count, MAX_MAP_ENTRIES);
    const PhonemeIdEntry zero{};
    for (int i = 0; i < MAX_MAP_ENTRIES; ++i) {
        const PhonemeIdEntry& e = c.phoneme_id_map[i];
        // Entries beyond the count must be all zero, so that nothing of an earlier record or of
        // the junk fill can be taken for data.
        if (i >= c.phoneme_id_map_count) {
            ASSERT_TRUE(same_entry(e, zero)) << "entry " << i << " beyond the count";
            continue;
        }
        ASSERT_GE(e.codepoint, 0);
        // The highest value of a four-byte UTF-8 form: 3 bits from the lead and 6 from each of
        // three following bytes make 21. The keys are not held to the Unicode limit of 0x10FFFF.
        ASSERT_LE(e.codepoint, 0x1FFFFF);
        ASSERT_GE(e.id_count, 0);
        ASSERT_LE(e.id_count, MAX_IDS_PER_PHONEME);
        for (int k = e.id_count; k < MAX_IDS_PER_PHONEME; ++k) ASSERT_EQ(e.ids[k], 0);
    }
}

void expect_record(const VoiceConfig& got, const VoiceConfig& want) {
    expect_invariants(got);
    // Compared up to the first zero byte only, so what the reader leaves behind the terminator
    // does not matter.
    EXPECT_EQ(std::string(got.voice), std::string(want.voice));
    // Exact equality is meant: the reader has to arrive at the same float as the compiler does for
    // the literal.
    EXPECT_EQ(got.noise_scale, want.noise_scale);
    EXPECT_EQ(got.length_scale, want.length_scale);
    EXPECT_EQ(got.noise_w, want.noise_w);
    EXPECT_EQ(got.sample_rate, want.sample_rate);
    EXPECT_EQ(got.phoneme_id_map_count, want.phoneme_id_map_count);
    // Runs over the full capacity, not just the count, so leftovers show up here too.
    for (int i = 0; i < MAX_MAP_ENTRIES; ++i) {
        if (!same_entry(got.phoneme_id_map[i], want.phoneme_id_map[i])) {
            ADD_FAILURE() << "entry " << i << ": got " << describe(got.phoneme_id_map[i])
                          << ", want " << describe(want.phoneme_id_map[i]);
            // One wrong entry often shifts all that follow, so only the first difference is
            // reported.
            break;
        }
    }
}

// A plausible voice configuration with members the reader passes over.
const char* const kRealistic = R"({
  "name": "demo voice",
  "description": "A small test voice, \"quoted\" words and {braces} in text",
  "audio": {"sample_rate": 16000, "quality": "low"},
  "espeak": {"voice": "en-gb-x-rp"},
  "language": {"code": "en_GB", "tags": ["en", "gb"]},
  "inference": {"noise_scale": 0.333, "length_scale": 1.1, "noise_w": 0.5},
  "training": {"epochs": 10, "rate": 2e-4, "shuffle": true, "notes": null},
  "phoneme_id_map": {
    "_": [0],
    "^": [1],
    "$": [2],
    " ": [3],
    "a": [14],
    "ə": [59],
    "ʃ": [96],
    "ˈ": [120, 121]
  },
  "speakers": 1
}
)";

// Expects c to hold the defaults, with an empty map: add() appends. The entries come in the order
// of the document, and the members that kRealistic carries besides these leave no trace in the
// record.
void expect_realistic(VoiceConfig& c) {
    set_voice(c, "en-gb-x-rp");
    c.noise_scale = 0.333f;
    c.length_scale = 1.1f;
    c.noise_w = 0.5f;
    c.sample_rate = 16000;
    add(c, '_', {0});
    add(c, '^', {1});
    add(c, '$', {2});
    add(c, ' ', {3});
    add(c, 'a', {14});
    add(c, 0x259, {59});
    add(c, 0x283, {96});
    // The only key here with two IDs, so it shows that an entry takes more than the first one.
    add(c, 0x2C8, {120, 121});
}

// The UTF-8 bytes of a code point below 0x800.
std::string utf8_2(int cp) {
    // For 0x259 the upper bits are 9 and the lower six 0x19, which gives the bytes C9 99. Below
    // 0x80 the result would be an overlong form.
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// 600 map members with distinct keys U+0100.. and two IDs each, then "audio".
std::string many_members() {
    std::string text = R"({"phoneme_id_map":{)";
    // The keys run from U+0100 to U+0357, all of them two bytes long, and there are more of them
    // than the map can hold.
    for (int i = 0; i < 600; ++i) {
        // The inner parentheses make a std::string first; without them two plain character
        // pointers would be added, which does not compile.
        text += (i ? "," : "") + ("\"" + utf8_2(0x100 + i) + "\":[") + std::to_string(i) + "," +
                std::to_string(i + 1) + "]";
    }
    // The sample rate comes after the map, so it is read only if the reader gets past the members
    // it has no room for.
    return text + R"(},"audio":{"sample_rate":16000}})";
}

struct DocCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // A std::string and not a character pointer, because one document holds a NUL byte in its
    // middle.
    std::string text;
    int result;
    // A plain function pointer takes only lambdas without captures. That is why the expectations
    // build their long names again instead of using v62.
    void (*expect)(VoiceConfig&);  // turns the defaults into the expected record
};

// Also serves the documents that fail, since a failed read leaves the defaults as well.
void no_change(VoiceConfig&) {}
void rate_16000(VoiceConfig& c) {
    c.sample_rate = 16000;
}
void voice_de(VoiceConfig& c) {
    set_voice(c, "de");
}

std::string voice_doc(const std::string& raw_value) {
    return R"({"espeak":{"voice":")" + raw_value + R"("},"audio":{"sample_rate":16000}})";
}

std::string nested(int depth) {
    // The brackets sit in a member the reader skips, so the rate after them is reached only if the
    // skip succeeds.
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"audio":{"sample_rate":16000}})";
}

std::vector<DocCase> doc_cases() {
    // One byte short of the longest name, which is 63 bytes and a terminator.
    const std::string v62(62, 'v');
    // The result tells only whether the text starts an object: behind an opening brace even broken
    // text gives 0, with whatever was read before the break. Each expectation starts from the
    // defaults, so a case names just the members that differ.
    return {
        // Defaults and plain documents.
        {"open_brace_only", "{", 0, no_change},
        {"empty_object", "{}", 0, no_change},
        {"leading_white_space", " \r\n\t{\"audio\":{\"sample_rate\":16000}}", 0, rate_16000},
        {"realistic", kRealistic, 0, expect_realistic},
        {"only_sample_rate", R"({"audio":{"sample_rate":16000}})", 0, rate_16000},

        // Numbers.
        {"fractional_rate", R"({"audio":{"sample_rate":22050.9}})", 0,
         [](VoiceConfig& c) { c.sample_rate = 22050; }},
        // A rate that cannot be one gets the default: a quoted one reads as 0.
        {"quoted_rate", R"({"audio":{"sample_rate":"16000"}})", 0, no_change},
        {"quoted_noise_scale", R"({"inference":{"noise_scale":"0.5","noise_w":0.25}})", 0,
         [](VoiceConfig& c) {
             // The quoted number is stored as 0, not ignored, and does not keep the next member
             // from being read.
             c.noise_scale = 0.0f;
             c.noise_w = 0.25f;
         }},
        {"text_after_number", R"({"inference":{"length_scale":1.5x,"noise_w":2}})", 0,
         [](VoiceConfig& c) {
             // The x after the number is passed over up to the comma.
             c.length_scale = 1.5f;
             c.noise_w = 2.0f;
         }},
        {"signs_and_exponent",
         R"({"inference":{"noise_scale":-0.5,"length_scale":2e-1,"noise_w":+3}})", 0,
         [](VoiceConfig& c) {
             c.noise_scale = -0.5f;
             c.length_scale = 0.2f;
             // The leading plus is accepted, although JSON itself does not allow one.
             c.noise_w = 3.0f;
         }},
        {"rate_zero", R"({"audio":{"sample_rate":0}})", 0, no_change},
        {"rate_negative", R"({"audio":{"sample_rate":-22050}})", 0, no_change},
        {"rate_one", R"({"audio":{"sample_rate":1}})", 0,
         [](VoiceConfig& c) { c.sample_rate = 1; }},
        {"rate_highest_the_header_holds", R"({"audio":{"sample_rate":2147483647}})", 0,
         [](VoiceConfig& c) { c.sample_rate = INT32_MAX; }},
        {"rate_beyond_the_header", R"({"audio":{"sample_rate":2147483648}})", 0, no_change},
        {"rate_beyond_64_bits", R"({"audio":{"sample_rate":99999999999999999999}})", 0, no_change},
        {"rate_far_below", R"({"audio":{"sample_rate":-99999999999}})", 0, no_change},
        {"bad_rate_after_good_one", R"({"audio":{"sample_rate":16000,"sample_rate":0}})", 0,
         no_change},

        // The voice name.
        {"voice_not_a_string", R"({"espeak":{"voice":5},"audio":{"sample_rate":16000}})", 0,
         no_change},
        {"voice_not_a_string_keeps_earlier",
         R"({"espeak":{"voice":"de"},"espeak":{"voice":[1]},"audio":{"sample_rate":16000}})", 0,
         voice_de},
        {"voice_cut_at_63_bytes", voice_doc(std::string(70, 'v')), 0,
         [](VoiceConfig& c) {
             // Of the 70 bytes 63 are kept, and reading goes on behind the whole string.
             set_voice(c, std::string(63, 'v'));
             c.sample_rate = 16000;
         }},
        {"voice_cut_inside_character", voice_doc(v62 + "\xC3\xA9"), 0,
         [](VoiceConfig& c) {
             // Plain bytes are cut without regard to characters: the first byte of the two fills
             // the last place and the second is dropped.
             set_voice(c, std::string(62, 'v') + "\xC3");
             c.sample_rate = 16000;
         }},
        {"voice_key_matched_whole_and_with_case",
         R"({"espeak":{"Voice":"a","voices":"b","voic":"c"}})", 0, no_change},
        {"second_espeak_replaces_voice", R"({"espeak":{"voice":"de"},"espeak":{"voice":"fr"}})", 0,
         [](VoiceConfig& c) { set_voice(c, "fr"); }},
        {"voice_bytes_not_utf8", voice_doc("\xFF\xFE\x80z"), 0,
         [](VoiceConfig& c) {
             // Bytes that are not UTF-8 are copied unchanged.
             set_voice(c, "\xFF\xFE\x80z");
             c.sample_rate = 16000;
         }},

        // Tolerated departures and what ends the reading.
        {"missing_colons_and_commas",
         R"({"audio" {"sample_rate" 16000} "espeak" {"voice" "de" "x" 1} "inference":{"noise_w":0.5 "noise_scale":0.25}})",
         0,
         [](VoiceConfig& c) {
             // Members are told apart without colons or commas, and the unknown "x" with its value
             // is skipped on the way.
             c.sample_rate = 16000;
             set_voice(c, "de");
             c.noise_w = 0.5f;
             c.noise_scale = 0.25f;
         }},
        {"trailing_commas", R"({"audio":{"sample_rate":16000,},"espeak":{"voice":"de",},})", 0,
         [](VoiceConfig& c) {
             // In sections the reader walks itself a trailing comma does no harm; in a skipped
             // object it ends the reading.
             c.sample_rate = 16000;
             set_voice(c, "de");
         }},
        {"unclosed_top_level", R"({"audio":{"sample_rate":16000},"espeak":{"voice":"de"})", 0,
         [](VoiceConfig& c) {
             c.sample_rate = 16000;
             set_voice(c, "de");
         }},
        {"unclosed_section", R"({"audio":{"sample_rate":16000)", 0, rate_16000},
        {"comma_before_brace_in_skipped_object",
         R"({"extra":{"a":1,},"audio":{"sample_rate":16000}})", 0, no_change},
        {"comma_before_bracket_in_skipped_array",
         R"({"extra":[1,2,],"audio":{"sample_rate":16000}})", 0, rate_16000},
        {"malformed_skip_inside_section", R"({"espeak":{"x":{"a":1,},"voice":"de"}})", 0,
         no_change},
        {"brace_in_skipped_array", R"({"extra":[1},"audio":{"sample_rate":16000}})", 0, no_change},
        {"text_after_top_level_close",
         R"({"audio":{"sample_rate":16000}} {"audio":{"sample_rate":8000}} [)", 0, rate_16000},
        {"recognised_members_not_objects",
         R"({"audio":16000,"phoneme_id_map":[1,2],"espeak":{"voice":"de"}})", 0, voice_de},
        {"unknown_members_skipped",
         R"({"name":"x}","tags":["a",{"b":[1,{"c":"}]"}]}],"n":null,"t":true,)"
         R"("inference":{"quality":"high","nested":{"a":[1,{"b":2}]},"noise_w":0.3},)"
         R"("audio":{"channels":1,"sample_rate":16000}})",
         0,
         [](VoiceConfig& c) {
             // Braces and brackets inside strings must not count while a member is skipped, or the
             // reader would lose its place before reaching these two.
             c.noise_w = 0.3f;
             c.sample_rate = 16000;
         }},
        {"long_top_level_key",
         "{\"" + std::string(300, 'k') + R"(":{"a":1},"audio":{"sample_rate":16000}})", 0,
         rate_16000},
        {"long_section_key",
         R"({"inference":{")" + std::string(100, 'k') + R"(":1,"noise_w":0.5}})", 0,
         [](VoiceConfig& c) { c.noise_w = 0.5f; }},
        {"top_level_key_prefixes", R"({"audio_extra":{"sample_rate":1},"audi":{"sample_rate":2}})",
         0, no_change},
        {"escaped_top_level_key", R"({"\u0061udio":{"sample_rate":16000}})", 0, rate_16000},
        {"nul_byte_ends_text", std::string(R"({"audio":{"sample_rate":1)") + '\0' + " 6000}}", 0,
         [](VoiceConfig& c) { c.sample_rate = 1; }},
        {"nesting_at_limit_followed", nested(JSON_MAX_DEPTH), 0, rate_16000},
        {"nesting_over_limit_ends_reading", nested(JSON_MAX_DEPTH + 1), 0, no_change},

        // Escapes.
        {"simple_escapes", R"({"espeak":{"voice":"a\nb\rc\td\be\ff\/g\"h\\i"}})", 0,
         [](VoiceConfig& c) { set_voice(c, "a\nb\rc\tdbeff/g\"h\\i"); }},
        {"unicode_escapes",
         R"({"espeak":{"voice":"\u0041\u00e9\u20AC\u007f\u0080\u07ff\u0800\uFFFF"}})", 0,
         [](VoiceConfig& c) {
             // The code points lie at the edges of the encoded lengths: 0x7F is the last of one
             // byte, 0x80 and 0x7FF bound the two-byte form, 0x800 and 0xFFFF the three-byte form.
             set_voice(c, "A\xC3\xA9\xE2\x82\xAC\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
         }},
        {"short_unicode_escape_swallows_quote", voice_doc(R"(x\u41)"), 0,
         [](VoiceConfig& c) { set_voice(c, "xA,"); }},
        {"surrogates_not_paired", R"({"espeak":{"voice":"\ud83d\ude00"}})", 0,
         [](VoiceConfig& c) { set_voice(c, "\xED\xA0\xBD\xED\xB8\x80"); }},
        {"unicode_zero_stores_nul", R"({"espeak":{"voice":"ab\u0000cd"}})", 0,
         [](VoiceConfig& c) { set_voice(c, "ab"); }},
        {"two_byte_escape_dropped_at_full_buffer", voice_doc(v62 + R"(\u00e9Z)"), 0,
         [](VoiceConfig& c) {
             // An escape is stored whole or not at all, unlike plain bytes. One place is free, the
             // character needs two, and so the Z takes it.
             set_voice(c, std::string(62, 'v') + "Z");
             c.sample_rate = 16000;
         }},
        {"three_byte_escape_dropped_at_full_buffer", voice_doc(std::string(61, 'v') + R"(\u20acZ)"),
         0,
         [](VoiceConfig& c) {
             // 61 and 3 would make 64, one more than fits; the Z then lands in the 62nd place.
             set_voice(c, std::string(61, 'v') + "Z");
             c.sample_rate = 16000;
         }},
        {"three_byte_escape_fills_buffer", voice_doc(std::string(60, 'v') + R"(\u20acZ)"), 0,
         [](VoiceConfig& c) {
             // 60 and 3 make exactly 63, so the character fits and the Z is dropped.
             set_voice(c, std::string(60, 'v') + "\xE2\x82\xAC");
             c.sample_rate = 16000;
         }},
        {"lone_backslash_at_end", R"({"espeak":{"voice":"ab\)", 0,
         [](VoiceConfig& c) { set_voice(c, "ab"); }},
        {"unicode_escape_cut_by_end", R"({"espeak":{"voice":"ab\u4)", 0,
         [](VoiceConfig& c) { set_voice(c, "ab\x04"); }},

        // Map keys: only the first character counts.
        {"map_keys",
         R"({"phoneme_id_map":{"a":[1],"ab":[2],"é":[3],"\u00e9":[4],"":[5],"😀":[6],)"
         R"("ʃʃʃʃʃʃʃʃʃʃ":[7],"\u20ac":[8]}})",
         0,
         [](VoiceConfig& c) {
             add(c, 'a', {1});
             // The key "ab" gives a second entry for "a"; the two are not merged.
             add(c, 'a', {2});
             add(c, 0xE9, {3});
             add(c, 0xE9, {4});
             // An empty key still makes an entry, with code point 0.
             add(c, 0, {5});
             add(c, 0x1F600, {6});
             // The key repeats its character ten times, 20 bytes in all, and only the first is
             // decoded.
             add(c, 0x283, {7});
             add(c, 0x20AC, {8});
         }},
        {"map_keys_not_utf8",
         "{\"phoneme_id_map\":{\"\x80\":[1],\"\xFF\":[2],\"\xF8\":[3],\"\xC3\":[4],\"\xE2\x82\":[5]"
         "}}",
         0,
         [](VoiceConfig& c) {
             // A byte that cannot start a character stands for its own value.
             add(c, 0x80, {1});
             add(c, 0xFF, {2});
             add(c, 0xF8, {3});
             add(c, 0xC0, {4});  // the zero-filled buffer supplies the missing bytes
             // The lead E2 gives 0x2000 and the byte 82 adds 0x80; the absent third byte counts as
             // zero.
             add(c, 0x2080, {5});
         }},
        {"map_duplicate_keys", R"({"phoneme_id_map":{"a":[1],"a":[2]}})", 0,
         [](VoiceConfig& c) {
             // A repeated key is appended, not overwritten, so both entries stay in document
             // order.
             add(c, 'a', {1});
             add(c, 'a', {2});
         }},
        {"second_map_appends",
         R"({"phoneme_id_map":{"a":[1]},"audio":{"sample_rate":8000},"phoneme_id_map":{"b":[2]}})",
         0,
         [](VoiceConfig& c) {
             // A second map goes on at the count the first one left, even with another section in
             // between.
             add(c, 'a', {1});
             c.sample_rate = 8000;
             add(c, 'b', {2});
         }},

        // Map values.
        {"map_values",
         R"({"phoneme_id_map":{"a":[1,2,3,4,5,6,7,8,9,10],"b":[],"c":[1,],"d":[1 2],)"
         R"("e":[-5,9223372036854775807,99999999999999999999,-99999999999999999999],)"
         R"("f":["3",x,4],"g":[ 7 , 8 ]}})",
         0,
         [](VoiceConfig& c) {
             // Ten IDs are given and the first eight kept; the rest are scanned so that "b" is
             // found.
             add(c, 'a', {1, 2, 3, 4, 5, 6, 7, 8});
             add(c, 'b', {});
             // The place behind the trailing comma is read as one more number, which is 0.
             add(c, 'c', {1, 0});
             // Without a comma the 2 counts as text after the number 1 and is passed over.
             add(c, 'd', {1});
             // Values beyond 64 bits are clamped to the nearest limit and do not wrap.
             add(c, 'e', {-5, INT64_MAX, INT64_MAX, INT64_MIN});
             // Neither the quoted 3 nor the bare x is a number; both are stored as 0, so the 4
             // keeps its position.
             add(c, 'f', {0, 0, 4});
             add(c, 'g', {7, 8});
         }},
        {"map_array_passes_over_braces", R"({"phoneme_id_map":{"a":[1}, "b":[2]]}})", 0,
         [](VoiceConfig& c) {
             // Inside the array a brace is only text after a number. The piece from "b" up to the
             // first closing bracket is read as a number too and gives 0; the bracket left over
             // then ends the reading.
             add(c, 'a', {1, 0});
         }},
        {"map_value_not_array",
         R"({"phoneme_id_map":{"a":[1],"b":5,"c":[3]},"audio":{"sample_rate":16000}})", 0,
         [](VoiceConfig& c) {
             add(c, 'a', {1});
             // The entry is made before its value is looked at, so it stays with no IDs. The
             // reading ends there, and neither "c" nor the rate is reached.
             add(c, 'b', {});
         }},
        {"map_members_past_512_skipped", many_members(), 0,
         [](VoiceConfig& c) {
             // The first members are kept and the later ones dropped; the rate behind them is
             // still read.
             for (int i = 0; i < MAX_MAP_ENTRIES; ++i) add(c, 0x100 + i, {i, i + 1});
             c.sample_rate = 16000;
         }},

        // Not an object: silent failure with the defaults.
        {"empty", "", -1, no_change},
        {"white_space_only", " \t\r\n ", -1, no_change},
        {"byte_order_mark", "\xEF\xBB\xBF{}", -1, no_change},
        {"top_level_array", "[{}]", -1, no_change},
        {"vertical_tab_is_not_white_space", "\v{}", -1, no_change},
    };
}

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const DocCase& doc, std::ostream* out) {
    *out << doc.name;
}

class VoiceConfigDocument : public ::testing::TestWithParam<DocCase> {};

TEST_P(VoiceConfigDocument, ParsedAndLoadedAlike) {
    const DocCase& doc = GetParam();
    VoiceConfig want = defaults();
    // The same expectation serves both ways of reading, since loading a file must give just what
    // parsing its text gives.
    doc.expect(want);

    // Starts from junk, so that a member the reader forgets to reset cannot pass as a default.
    VoiceConfig parsed = garbage();
    EXPECT_EQ(voice_config_parse(doc.text.c_str(), &parsed), doc.result);
    {
        // The inner block ends this trace before the load begins; otherwise failures of the load
        // would carry both labels.
        SCOPED_TRACE("voice_config_parse");
        expect_record(parsed, want);
    }

    TempDir dir;
    const std::string path = dir.file("voice.json");
    // Writes the whole string, the NUL byte included, so the load has to stop at that byte as the
    // parse does.
    write_file(path, doc.text);
    VoiceConfig loaded = garbage();
    FdCapture err;
    EXPECT_EQ(voice_config_load(path.c_str(), &loaded), doc.result);
    // Holds for the failing documents too: text that is no object is reported by the result alone.
    EXPECT_EQ(err.text(), "");
    SCOPED_TRACE("voice_config_load");
    expect_record(loaded, want);
}

// The table is built once, when the tests are registered, and each entry becomes a test of its
// own.
INSTANTIATE_TEST_SUITE_P(Table, VoiceConfigDocument, ::testing::ValuesIn(doc_cases()),
                         [](const ::testing::TestParamInfo<DocCase>& info) {
                             return std::string(info.param.name);
                         });

// Loads path into a junk-filled record and checks the silent failure.
[[maybe_unused]] void expect_silent_failure(const std::string& path) {
    // On Windows this helper has no caller, hence the attribute on it.
    VoiceConfig config = garbage();
    FdCapture err;
    EXPECT_EQ(voice_config_load(path.c_str(), &config), -1);
    EXPECT_EQ(err.text(), "");
    expect_record(config, defaults());
}

TEST(VoiceConfigFile, MissingFileNamesThePath) {
    TempDir dir;
    const std::string path = dir.file("absent.onnx.json");
    VoiceConfig config = garbage();
    FdCapture err;
    EXPECT_EQ(voice_config_load(path.c_str(), &config), -1);
    EXPECT_EQ(err.text(), "Cannot open config: " + path + "\n");
    // The record is reset even when no file can be opened, so a caller that ignores the result
    // still finds the defaults.
    expect_record(config, defaults());
}

TEST(VoiceConfigFile, EarlierVoiceLeavesNothingBehind) {
    TempDir dir;
    const std::string full = dir.file("full.json");
    const std::string small = dir.file("small.json");
    write_file(full, kRealistic);
    write_file(small, R"({"audio":{"sample_rate":8000}})");
    VoiceConfig config;
    ASSERT_EQ(voice_config_load(full.c_str(), &config), 0);
    // Makes sure the first load filled the map, as otherwise the second would have nothing to
    // clear.
    ASSERT_EQ(config.phoneme_id_map_count, 8);
    // Loads into the same record on purpose: the voice, the scales and the eight entries of the
    // first file have to be gone.
    ASSERT_EQ(voice_config_load(small.c_str(), &config), 0);
    VoiceConfig want = defaults();
    want.sample_rate = 8000;
    expect_record(config, want);
}

void expect_refused_as_missing(const std::string& path) {
    // The message and the reset are the same as for an absent file, so a caller cannot tell the
    // two cases apart.
    VoiceConfig config = garbage();
    FdCapture err;
    EXPECT_EQ(voice_config_load(path.c_str(), &config), -1);
    EXPECT_EQ(err.text(), "Cannot open config: " + path + "\n");
    expect_record(config, defaults());
}

// Anything but a regular file is refused as a missing one is.
TEST(VoiceConfigFile, DirectoryIsRefusedAsMissing) {
    TempDir dir;
    expect_refused_as_missing(dir.path());
}

// FIFOs, sparse files and localedef: POSIX only.
#if !defined(_WIN32)
// A FIFO without a writer would hold a plain open forever: it is refused at
// once. Should the reader wait on it after all, a watchdog opens it for
// writing once, which lets the reader go on, and the test fails on the time.
TEST(VoiceConfigFile, FifoIsRefusedAtOnce) {
    TempDir dir;
    const std::string path = dir.file("pipe.json");
    // An ASSERT is fine here because the thread does not exist yet; once it runs, the test must
    // reach the join.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // Waits up to 500 times 20 ms, about 10 seconds, which is well beyond the 5 seconds
        // allowed below, so a rescued reader still fails the test.
        for (int i = 0; i < 500 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done.load()) return;
        // With O_NONBLOCK the open fails at once if nobody is reading, so the watchdog cannot hang
        // itself.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    expect_refused_as_missing(path);
    // Set before the join, so the watchdog leaves at its next check instead of sleeping out its
    // time.
    done.store(true);
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A size beyond 32 bits is refused before anything is allocated or read. The
// file is sparse, so it costs no disk space.
TEST(VoiceConfigFile, FileOver2GiBIsUnreadable) {
    TempDir dir;
    const std::string path = dir.file("huge.json");
    write_file(path, R"({"audio":{"sample_rate":16000}})");
    // 2^31 is one more than a signed 32-bit size can hold. The 1 is an off_t so that the shift is
    // not done in int.
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);
    // The file starts with a valid document, so a reader that took it would report 16000 and fail
    // here. Unlike a missing file, it gives no message.
    expect_silent_failure(path);
}

#endif  // !_WIN32

// Megabytes of map members: the map stops at its capacity, the scan goes on.
TEST(VoiceConfigFile, HugeMapKeepsCapacity) {
    std::string text = R"({"espeak":{"voice":"de"},"phoneme_id_map":{)";
    const int members = 200000;
    for (int i = 0; i < members; ++i) {
        // The remainder keeps the keys between U+0100 and U+07FF, the range utf8_2 can encode, so
        // they repeat after 1792 members. Nine IDs are one more than an entry holds.
        text += (i ? "," : "") + ("\"" + utf8_2(0x100 + i % 0x700) + "\":[1,2,3,4,5,6,7,8,9]");
    }
    text += R"(},"audio":{"sample_rate":16000}})";
    // Each member takes 25 bytes with its comma, about 5 million in all, so this guards the size
    // the test is about.
    ASSERT_GT(text.size(), 4u << 20);

    TempDir dir;
    const std::string path = dir.file("huge.json");
    write_file(path, text);
    VoiceConfig config;
    ASSERT_EQ(voice_config_load(path.c_str(), &config), 0);
    expect_invariants(config);
    EXPECT_EQ(config.phoneme_id_map_count, MAX_MAP_ENTRIES);
    // The last place holds the 512th member, so the first members were kept and later ones did not
    // replace them.
    EXPECT_EQ(config.phoneme_id_map[511].codepoint, 0x100 + 511);
    EXPECT_EQ(config.phoneme_id_map[511].id_count, 8);
    EXPECT_STREQ(config.voice, "de");
    // The voice stands before the map and the rate behind it, so both show that the scan crossed
    // the whole map.
    EXPECT_EQ(config.sample_rate, 16000);
}

// Deep nesting in a skipped member ends the reading without exhausting the
// stack; what came before it is kept.
TEST(VoiceConfigFile, DeepNestingEndsReading) {
    // Far beyond JSON_MAX_DEPTH, and enough to overflow the stack if every level took a call.
    const int depth = 100000;
    const std::string before = R"({"espeak":{"voice":"de"},"x":)";
    const std::string after = R"(,"audio":{"sample_rate":16000}})";
    std::string objects = before;
    for (int i = 0; i < depth; ++i) objects += R"({"a":)";
    // Arrays left open, arrays closed again, arrays inside a section the reader knows, and nested
    // objects: the limit has to hold on each of these ways in.
    const std::vector<std::string> texts = {
        before + std::string(depth, '['),
        before + std::string(depth, '[') + std::string(depth, ']') + after,
        R"({"espeak":{"voice":"de"},"inference":{"x":)" + std::string(depth, '[') + "}}" + after,
        objects + "1" + std::string(depth, '}') + after,
    };
    for (const std::string& text : texts) {
        TempDir dir;
        const std::string path = dir.file("deep.json");
        write_file(path, text);
        VoiceConfig config;
        // Going over the depth is no failure to the caller: the result is 0, as for other text
        // that breaks off after the opening brace.
        ASSERT_EQ(voice_config_load(path.c_str(), &config), 0);
        EXPECT_STREQ(config.voice, "de");
        // This is the default; the 16000 behind the nested member is never reached.
        EXPECT_EQ(config.sample_rate, 22050);
    }
}

// A file cut short anywhere reads as far as it goes: the entries read whole
// are those of the full file, the count never shrinks as the cut moves on.
TEST(VoiceConfigFile, TruncatedAtEveryLength) {
    VoiceConfig full = defaults();
    expect_realistic(full);
    const std::string text = kRealistic;
    int previous_count = 0;
    // Runs from the empty text to the whole one, so some cuts fall inside a key, an escape or a
    // UTF-8 character.
    for (size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const std::string cut = text.substr(0, n);
        VoiceConfig config;
        const int result = voice_config_parse(cut.c_str(), &config);
        // The text begins with its brace, so a single character is already enough for success.
        ASSERT_EQ(result, n == 0 ? -1 : 0);
        expect_invariants(config);
        const int count = config.phoneme_id_map_count;
        ASSERT_GE(count, previous_count);
        ASSERT_LE(count, full.phoneme_id_map_count);
        // The last entry is left out because the cut may lie inside it: "[120, 12" gives 12 where
        // the full file has 121.
        for (int i = 0; i + 1 < count; ++i) {
            ASSERT_TRUE(same_entry(config.phoneme_id_map[i], full.phoneme_id_map[i])) << i;
        }
        previous_count = count;
    }
    // The cut just before the final newline and brace still gives everything.
    VoiceConfig config;
    ASSERT_EQ(voice_config_parse(text.substr(0, text.size() - 2).c_str(), &config), 0);
    expect_record(config, full);
}

#if !defined(_WIN32)
// Builds a locale with a decimal comma in the build tree (no system change),
// if this machine has the locale sources; returns the LOCPATH to use or "".
std::string comma_locale_path() {
    const std::string root = binary_path("locale");
    const std::string made = root + "/de_DE.UTF-8";
    // A locale built by an earlier run is used again.
    if (file_exists(made + "/LC_NUMERIC")) return root;
    if (!file_exists("/usr/share/i18n/locales/de_DE")) return "";
    // The result is not looked at, as the directory may exist already; the checks below decide.
    mkdir(root.c_str(), 0755);
    // The process number keeps test processes that run side by side from writing into the same
    // directory; the rename then puts the finished locale in place in one step.
    const std::string tmp = made + ".tmp" + std::to_string(getpid());
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + tmp + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !file_exists(tmp + "/LC_NUMERIC")) return "";
    if (std::rename(tmp.c_str(), made.c_str()) != 0) {
        // Another test process made it first.
        std::system(("rm -rf '" + tmp + "'").c_str());
    }
    // Asks for the file itself, so it does not matter which process made it.
    return file_exists(made + "/LC_NUMERIC") ? root : "";
}

TEST(VoiceConfigLocale, HostDecimalCommaDoesNotChangeNumbers) {
    const std::string locpath = comma_locale_path();
    if (locpath.empty()) GTEST_SKIP() << "no de_DE locale source or localedef here";
    // Must be set before setlocale, which looks there for the locale's files.
    setenv("LOCPATH", locpath.c_str(), 1);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The host's locale is in force: the plain conversion stops at '.'.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    // Proves that the comma matters in this process: strtof reads only the 0 of "0.5". Without
    // this the test could pass with no such locale in force.
    ASSERT_EQ(std::strtof("0.5", nullptr), 0.0f);

    VoiceConfig config;
    ASSERT_EQ(voice_config_parse(kRealistic, &config), 0);
    // Only the parse has to run under the comma; the comparison and its messages use "C" again.
    setlocale(LC_ALL, "C");
    VoiceConfig want = defaults();
    expect_realistic(want);
    expect_record(config, want);
}

#endif  // !_WIN32

}  // namespace
