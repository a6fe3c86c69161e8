// The phoneme ID encoder over small hand-made maps.
// Portable: built and run on Windows too (tests/windows).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phonemes/phoneme_ids.h"

namespace {

using Ids = std::vector<int64_t>;
using MapSpec = std::vector<std::pair<char32_t, Ids>>;

// No ID in the tables is negative, so a slot still holding this value was not written by the code
// under test.
constexpr int64_t UNTOUCHED = -99;

// Stores the entries in the order given and keeps duplicates, which the cases about repeated
// symbols rely on. Nothing here checks sizes: a map must fit the config's entry array, and each ID
// list must fit an entry's ids.
std::unique_ptr<VoiceConfig> make_config(const MapSpec& map) {
    auto config = std::make_unique<VoiceConfig>();
    for (const auto& [codepoint, ids] : map) {
        PhonemeIdEntry& entry = config->phoneme_id_map[config->phoneme_id_map_count++];
        entry.codepoint = static_cast<int32_t>(codepoint);
        entry.id_count = static_cast<int32_t>(ids.size());
        for (size_t i = 0; i < ids.size(); i++) entry.ids[i] = ids[i];
    }
    return config;
}

// '^' -> 1, '_' -> 0, '$' -> 2, 'a' -> 5, 'b' -> 6 7.
MapSpec base_map() {
    // 'b' has two IDs so that a limit can fall between them: for "ab", max 5 ends the result at 6.
    return {{U'^', {1}}, {U'_', {0}}, {U'$', {2}}, {U'a', {5}}, {U'b', {6, 7}}};
}

MapSpec without(char32_t symbol) {
    MapSpec map = base_map();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first == symbol) {
            // Erasing invalidates the iterator, so the loop must end here before ++it runs.
            map.erase(it);
            break;
        }
    }
    return map;
}

// Appends without replacing, so with(base, U'a', {9}) holds 'a' twice, first with 5 and then with
// 9. The map is taken by value, which leaves the caller's copy unchanged and lets calls nest.
MapSpec with(MapSpec map, char32_t codepoint, Ids ids) {
    map.emplace_back(codepoint, std::move(ids));
    return map;
}

struct EncodeCase {
    const char* name;
    MapSpec map;
    std::u32string phonemes;
    int count;  // passed as the count; -1 here means phonemes.size()
    // Counted in IDs, not phonemes: "ab" needs 8 with the base map, so 7 loses the final 2.
    int max;
    Ids expected;
};

}  // namespace

// With the base map, "ab" becomes start 1, pad 0, then 5 and 0 for 'a', 6 7 and 0 for 'b', and end
// 2. A pad follows the start and each phoneme that yields IDs, but not the end.
TEST(PhonemeIdsEncode, Table) {
    const MapSpec base = base_map();
    const EncodeCase cases[] = {
        {"framing", base, U"ab", -1, 64, {1, 0, 5, 0, 6, 7, 0, 2}},
        {"unmapped codepoint leaves no pad", base, U"axb", -1, 64, {1, 0, 5, 0, 6, 7, 0, 2}},
        {"entry without IDs leaves no pad",
         with(base, U'x', {}),
         U"axb",
         -1,
         64,
         {1, 0, 5, 0, 6, 7, 0, 2}},
        {"no start symbol", without(U'^'), U"ab", -1, 64, {0, 5, 0, 6, 7, 0, 2}},
        {"no pad symbol", without(U'_'), U"ab", -1, 64, {1, 5, 6, 7, 2}},
        {"no end symbol", without(U'$'), U"ab", -1, 64, {1, 0, 5, 0, 6, 7, 0}},
        {"empty map", {}, U"ab", -1, 64, {}},
        {"count 0", base, U"ab", 0, 64, {1, 0, 2}},
        {"negative count", base, U"ab", -5, 64, {1, 0, 2}},
        {"first of repeated entries wins", with(base, U'a', {9}), U"a", -1, 64, {1, 0, 5, 0, 2}},
        {"an entry without IDs hides a later one",
         with(with(base, U'x', {}), U'x', {9}),
         U"axb",
         -1,
         64,
         {1, 0, 5, 0, 6, 7, 0, 2}},
        {"repeated pad: first wins", with(base, U'_', {8}), U"a", -1, 64, {1, 0, 5, 0, 2}},
        {"eight IDs in stored order",
         with(base, U'c', {17, 16, 15, 14, 13, 12, 11, 10}),
         U"c",
         -1,
         64,
         {1, 0, 17, 16, 15, 14, 13, 12, 11, 10, 0, 2}},
        {"multi-ID symbols",
         {{U'^', {1, 2}}, {U'_', {0, 0}}, {U'$', {3, 4}}, {U'a', {5}}},
         U"a",
         -1,
         64,
         {1, 2, 0, 0, 5, 0, 0, 3, 4}},
        {"pad as a phoneme gets a pad", base, U"a_", -1, 64, {1, 0, 5, 0, 0, 0, 2}},
        {"start as a phoneme", base, U"^", -1, 64, {1, 0, 1, 0, 2}},
        {"codepoints beyond ASCII", with(base, U'ɐ', {40}), U"ɐa", -1, 64, {1, 0, 40, 0, 5, 0, 2}},
        {"max exactly the length", base, U"ab", -1, 8, {1, 0, 5, 0, 6, 7, 0, 2}},
        {"max one short loses the end", base, U"ab", -1, 7, {1, 0, 5, 0, 6, 7, 0}},
        {"max cuts inside one phoneme's IDs", base, U"ab", -1, 5, {1, 0, 5, 0, 6}},
        {"max 1", base, U"ab", -1, 1, {1}},
        {"max 0", base, U"ab", -1, 0, {}},
        {"negative max", base, U"ab", -1, -3, {}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = make_config(c.map);
        std::vector<int32_t> phonemes(c.phonemes.begin(), c.phonemes.end());
        // Only -1 is replaced. Another negative count, such as -5, reaches the encoder as it is.
        int count = c.count == -1 ? static_cast<int>(phonemes.size()) : c.count;
        // Room beyond max shows that nothing is written past it.
        Ids out(80, UNTOUCHED);
        int written = phoneme_ids_encode(phonemes.data(), count, config.get(), out.data(), c.max);
        // Must stop the test on a mismatch, since written bounds the iterator range and the loop
        // below.
        ASSERT_EQ(written, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Ids(out.begin(), out.begin() + written), c.expected);
        // Begins at written rather than max, so unused room below the limit must stay untouched
        // too.
        for (size_t i = static_cast<size_t>(written); i < out.size(); i++)
            ASSERT_EQ(out[i], UNTOUCHED) << "written past the result at " << i;
    }
}

TEST(PhonemeMapLookup, CopiesAtMostMaxOfTheFirstEntry) {
    auto config = make_config(with(with(base_map(), U'b', {9}), U'e', {}));
    struct {
        char32_t codepoint;
        int max;
        Ids expected;
    } cases[] = {
        {U'b', 8, {6, 7}},                                // the first 'b', not the later one
        {U'b', 1, {6}},    {U'b', 0, {}}, {U'e', 8, {}},  // an entry without IDs
        {U'z', 8, {}},                                    // no entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codepoint) + " max " + std::to_string(c.max));
        // Smaller than the max of 8 that some cases pass. Four slots are enough because the
        // entries found hold at most two IDs; a case with a longer one needs more room.
        Ids out(4, UNTOUCHED);
        int n =
            phoneme_map_lookup(config.get(), static_cast<int32_t>(c.codepoint), out.data(), c.max);
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Ids(out.begin(), out.begin() + n), c.expected);
        for (size_t i = static_cast<size_t>(n); i < out.size(); i++) EXPECT_EQ(out[i], UNTOUCHED);
    }
}

TEST(PhonemeIdsEncode, FullMapIsScannedToItsLastEntry) {
    // The last of MAX_MAP_ENTRIES entries is still found, and a count below
    // the stored entries hides the rest.
    auto config = std::make_unique<VoiceConfig>();
    for (int i = 0; i < MAX_MAP_ENTRIES; i++) {
        PhonemeIdEntry& entry = config->phoneme_id_map[i];
        // Each codepoint is distinct and its ID equals its index, so the ID returned tells which
        // entry was found. None is '^', '_' or '$', so the result has no framing and one phoneme
        // gives exactly one ID.
        entry.codepoint = 0x1000 + i;
        entry.ids[0] = i;
        entry.id_count = 1;
    }
    config->phoneme_id_map_count = MAX_MAP_ENTRIES;
    const int32_t last = 0x1000 + MAX_MAP_ENTRIES - 1;
    int64_t out[4] = {};
    ASSERT_EQ(phoneme_ids_encode(&last, 1, config.get(), out, 4), 1);
    EXPECT_EQ(out[0], MAX_MAP_ENTRIES - 1);

    // The last entry's data stays in the array, so a result of 0 shows that the stored count
    // bounds the search.
    config->phoneme_id_map_count = MAX_MAP_ENTRIES - 1;
    EXPECT_EQ(phoneme_ids_encode(&last, 1, config.get(), out, 4), 0);
}
