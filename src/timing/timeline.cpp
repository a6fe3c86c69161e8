// Frames per ID laid on a sentence's codepoints, and its words and phonemes
// read off them.
#include "timing/timeline.h"

#include "base/utf8.h"
#include "phonemes/phoneme_ids.h"

namespace {

constexpr int32_t START_SYMBOL = '^';
constexpr int32_t PAD_SYMBOL = '_';
constexpr int32_t END_SYMBOL = '$';

bool stress_mark(int32_t c) {
    return c == 0x02C8 || c == 0x02CC;
}

// Marks that belong to the letter before them: length marks, modifier
// letters (aspiration, rhotic hook, ...) and combining diacritics.
bool modifier(int32_t c) {
    return (c >= 0x02B0 && c <= 0x02FF && !stress_mark(c)) || (c >= 0x0300 && c <= 0x036F) ||
           (c >= 0x1DC0 && c <= 0x1DFF);
}

}  // namespace

bool timeline_run(const SentencePhonemes& s, const VoiceConfig& config, const RunTiming& run,
                  std::vector<SampleSpan>* spans) {
    int64_t scratch[MAX_IDS_PER_PHONEME];
    auto ids_of = [&](int32_t c) {
        return static_cast<size_t>(phoneme_map_lookup(&config, c, scratch, MAX_IDS_PER_PHONEME));
    };
    const size_t pad = ids_of(PAD_SYMBOL);
    const size_t total = run.frames.size();
    size_t id = 0;
    int64_t frame = 0;
    // Adds the frames of the next count IDs; false past the run's end.
    auto take = [&](size_t count) {
        if (id + count > total) return false;
        for (size_t k = 0; k < count; ++k) frame += run.frames[id++];
        return true;
    };
    if (!take(ids_of(START_SYMBOL)) || !take(pad)) return false;
    std::vector<SampleSpan> laid;
    laid.reserve(run.cp_end - run.cp_begin);
    for (size_t i = run.cp_begin; i < run.cp_end; ++i) {
        const int64_t start = frame;
        const size_t own = ids_of(s.codepoints[i]);
        if (own > 0 && !take(own + pad)) return false;
        laid.push_back(
            SampleSpan{run.first_sample + start * run.hop, run.first_sample + frame * run.hop});
    }
    if (!take(ids_of(END_SYMBOL)) || id != total) return false;
    if (spans->size() < s.codepoints.size()) spans->resize(s.codepoints.size(), SampleSpan{0, 0});
    for (size_t i = run.cp_begin; i < run.cp_end; ++i) (*spans)[i] = laid[i - run.cp_begin];
    return true;
}

SampleSpan timeline_word(const std::vector<SampleSpan>& spans, const WordSpan& word) {
    return SampleSpan{spans[word.cp_begin].start, spans[word.cp_end - 1].end};
}

std::vector<TimedPhoneme> timeline_phonemes(const SentencePhonemes& s,
                                            const std::vector<SampleSpan>& spans,
                                            const WordSpan& word) {
    std::vector<TimedPhoneme> phonemes;
    int64_t stress_start = -1;  // a stress mark's time, given to the letter after it
    for (size_t i = word.cp_begin; i < word.cp_end; ++i) {
        const int32_t c = s.codepoints[i];
        if (!spoken_codepoint(c)) continue;
        const SampleSpan span = spans[i];
        if (stress_mark(c)) {
            if (stress_start < 0) stress_start = span.start;
            continue;
        }
        // A letter the model gave no time of its own is heard with the one
        // before it (the second letter of a diphthong, in some voices).
        if (!phonemes.empty() && (modifier(c) || (span.start == span.end && stress_start < 0))) {
            utf8_append(&phonemes.back().symbol, c);
            phonemes.back().samples.end = span.end;
            continue;
        }
        TimedPhoneme p;
        utf8_append(&p.symbol, c);
        p.samples = SampleSpan{stress_start >= 0 ? stress_start : span.start, span.end};
        stress_start = -1;
        phonemes.push_back(std::move(p));
    }
    return phonemes;
}
