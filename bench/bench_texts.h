// The texts and paths shared by the benchmark and the profile driver.
#pragma once

#include <cstring>
#include <string>

#include "base/build_config.h"

#define BENCH_ESPEAK_DATA KELVOMAR_ESPEAK_DATA_DEFAULT

inline const char* const BENCH_TEXT_NAMES[] = {"sentence", "paragraph", "max"};

// Ten sentences of ordinary prose, about 75 characters each.
inline const char* const BENCH_SENTENCES[] = {
    "Speech synthesis turns written words into sound that a listener can follow.",
    "A voice model learns how each phoneme should sound in its context.",
    "The phonemizer first decides which phonemes a sentence contains.",
    "Numbers such as 1984 are spelled out, and punctuation shapes the pauses.",
    "When the text is long, it is spoken sentence after sentence.",
    "Is the first sentence ready before the last one has been made?",
    "A reader hears the start of a paragraph while the rest is still coming.",
    "Two voices may speak at the same time, each on a thread of its own.",
    "The engine's own work should stay small beside the model's.",
    "That is all for this short test paragraph, thank you for listening.",
};
constexpr int BENCH_SENTENCE_COUNT = 10;

inline std::string bench_paragraph() {
    // About 1,000 characters of ordinary prose.
    static const char* const sentences[] = {
        "Speech synthesis turns written words into sound that a listener can follow. ",
        "A voice model learns how each phoneme should sound in its context, ",
        "and a phonemizer first decides which phonemes a sentence contains. ",
        "Numbers such as 1984 or 3.14 are spelled out, and punctuation shapes the pauses. ",
        "When the text is long, it is cut into clauses that are translated one by one. ",
    };
    std::string p;
    while (p.size() < 1000) {
        for (const char* s : sentences) p += s;
    }
    p.resize(1000);
    return p;
}

// The longest text the phonemizer takes whole.
inline std::string bench_max_text() {
    std::string p = bench_paragraph();
    std::string t;
    while (t.size() < KELVOMAR_TEXT_LIMIT_BYTES) t += p;
    t.resize(KELVOMAR_TEXT_LIMIT_BYTES);
    return t;
}

// 0 sentence, 1 paragraph, 2 max.
inline const std::string& bench_text(int which) {
    static const std::string texts[] = {"The quick brown fox jumps over the lazy dog.",
                                        bench_paragraph(), bench_max_text()};
    return texts[which];
}

inline int bench_text_index(const char* name) {
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(name, BENCH_TEXT_NAMES[i]) == 0) return i;
    }
    return 0;
}
