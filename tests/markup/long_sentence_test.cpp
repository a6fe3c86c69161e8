// A sentence without an end, through the echo model: it is cut into pieces
// before espeak-ng sees it, so its first audio comes after one piece, not
// after the whole text has been phonemized.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "echo_voice.h"
#include "kelvomar.h"
#include "phonemes/sentences.h"

namespace {

struct FirstChunk {
    int calls = 0;
    size_t offset = 0, length = 0;
    int split = 0;
    std::vector<int16_t> samples;
};

int stop_after_first(const kelvomar_chunk* c, void* user) {
    auto* f = static_cast<FirstChunk*>(user);
    f->calls++;
    f->offset = c->text_offset;
    f->length = c->text_length;
    f->split = c->split_parts;
    f->samples.assign(c->samples, c->samples + c->sample_count);
    return 1;
}

TEST(LongSentence, TenMegabytesWithoutPunctuationSpeakOnePieceFirst) {
    kelvomar_voice* voice = echo_voice_load();
    ASSERT_NE(voice, nullptr);
    std::string text;
    text.reserve(10u << 20);
    while (text.size() < (10u << 20)) text += "hello ";
    FirstChunk first;
    EXPECT_EQ(kelvomar_synthesize_stream(voice, text.c_str(), nullptr, stop_after_first, &first),
              KELVOMAR_ERR_CANCELLED);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_GT(first.length, SENTENCE_PIECE_MAX_BYTES / 2);
    EXPECT_LE(first.length, SENTENCE_PIECE_MAX_BYTES);
    EXPECT_GT(first.split, 10000);  // the pieces of the whole sentence
    // What reached the model is that piece's words, and nothing more.
    size_t ids = 0;
    for (const EchoPiece& p : echo_pieces(first.samples)) ids += p.ids.size();
    const size_t words = (first.length + 1) / 6;
    EXPECT_GT(ids, words * 8);  // "həlˈoʊ " is 7 symbols, each with its pad
    EXPECT_LT(ids, words * 16 + 100);
    kelvomar_voice_free(voice);
}

TEST(LongSentence, EveryPieceIsSpokenOnceInOrder) {
    kelvomar_voice* voice = echo_voice_load();
    ASSERT_NE(voice, nullptr);
    std::string text;
    for (int i = 0; i < 600; ++i) text += i % 50 == 49 ? "hello, " : "hello ";
    text += "end.";
    struct Seen {
        std::vector<std::pair<size_t, size_t>> spans;
        int last = 0;
    } seen;
    auto keep = [](const kelvomar_chunk* c, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->spans.push_back({c->text_offset, c->text_length});
        s->last += c->is_last;
        return 0;
    };
    kelvomar_synth_params params;
    kelvomar_synth_params_default(&params);
    ASSERT_EQ(kelvomar_synthesize_stream(voice, text.c_str(), &params, keep, &seen), KELVOMAR_OK);
    ASSERT_GE(seen.spans.size(), 4u);
    size_t at = 0;
    for (const auto& [offset, length] : seen.spans) {
        EXPECT_GE(offset, at);
        EXPECT_LE(offset - at, 1u);  // only the space between pieces is left out
        EXPECT_LE(length, SENTENCE_PIECE_MAX_BYTES);
        // Cut after a comma when one is near the end of the window.
        if (offset + length < text.size()) {
            EXPECT_EQ(text[offset + length - 1], ',');
        }
        at = offset + length;
    }
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(seen.last, 1);
    kelvomar_voice_free(voice);
}

}  // namespace
