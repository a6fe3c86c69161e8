// A sentence's words and phonemes turned into the events of its chunks.
#include "timing/sentence_timings.h"

#include <algorithm>
#include <string>

#include "phonemes/phonemizer.h"

namespace {

// Carries a sentence from its phonemes to queued events. sentence_timings_begin resets the state
// and fixes the words, but leaves the run ranges to its caller; sentence_timings_run then takes
// the runs in order, adds each one's spans to those before and queues the words that end in it.
// chunk_events_ready comes after the last event is queued and before names are read, and
// chunk_events_clear empties the queue for reuse.
struct TokenVoice {
    const char* voice;
};

// A token read alone, for tying espeak-ng's words to the text.
bool phonemize_token(const char* text, size_t length, std::vector<int32_t>* out, void* user) {
    const auto* v = static_cast<const TokenVoice*>(user);
    const std::string token(text, length);
    std::vector<int32_t> cps(MAX_PHONEMES);
    const int n = phonemize(v->voice, token.c_str(), cps.data(), MAX_PHONEMES);
    // On failure out is left as it was, and word_spans falls back to spreading words over tokens.
    if (n < 0) return false;
    out->insert(out->end(), cps.begin(), cps.begin() + n);
    return true;
}

void add_event(ChunkEvents* out, int kind, std::string name, size_t offset, size_t length,
               uint64_t start, uint64_t end) {
    kelvomar_event e{};
    e.kind = kind;
    e.text_offset = offset;
    e.text_length = length;
    e.start_sample = start;
    e.end_sample = end;
    out->events.push_back(e);
    out->names.push_back(std::move(name));
}

}  // namespace

void chunk_events_ready(ChunkEvents* events) {
    // Indices are sorted instead of events, so that one order can be applied to both vectors,
    // which must stay parallel.
    std::vector<size_t> order(events->events.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so that a word queued just before its phonemes stays ahead of the first one when
    // both start at the same sample.
    std::stable_sort(order.begin(), order.end(), [events](size_t a, size_t b) {
        return events->events[a].start_sample < events->events[b].start_sample;
    });
    std::vector<kelvomar_event> sorted;
    std::vector<std::string> names;
    sorted.reserve(order.size());
    names.reserve(order.size());
    for (size_t i : order) {
        sorted.push_back(events->events[i]);
        names.push_back(std::move(events->names[i]));
    }
    events->events = std::move(sorted);
    events->names = std::move(names);
    for (size_t i = 0; i < events->events.size(); ++i) {
        kelvomar_event& e = events->events[i];
        // Queuing another event after this may move the strings and leave these pointers dangling.
        e.name = e.kind == KELVOMAR_EVENT_WORD ? nullptr : events->names[i].c_str();
    }
}

void chunk_events_clear(ChunkEvents* events) {
    events->events.clear();
    events->names.clear();
}

void sentence_timings_begin(SentenceTimings* t, int flags, const char* voice,
                            const SentencePhonemes& s, const char* text, size_t length,
                            size_t text_offset, uint64_t first_sample) {
    t->flags = flags;
    t->usable = true;
    t->text_offset = text_offset;
    t->first_sample = first_sample;
    t->next_word = 0;
    t->spans.clear();
    if (text != nullptr) {
        TokenVoice v{voice};
        t->words = word_spans(s, text, length, phonemize_token, &v);
        return;
    }
    // Nothing to tie the words to: all that is said is one word.
    t->words.clear();
    // Boundaries and punctuation are trimmed at both ends only: for " ab." first becomes 1 and
    // last 3. Phonemes with nothing spoken give no word.
    size_t first = 0, last = s.codepoints.size();
    while (first < last && !spoken_codepoint(s.codepoints[first])) ++first;
    while (last > first && !spoken_codepoint(s.codepoints[last - 1])) --last;
    if (last > first) t->words.push_back(WordSpan{first, last, 0, length});
}

void sentence_timings_run(SentenceTimings* t, const SentencePhonemes& s, const VoiceConfig& config,
                          size_t r, const int64_t* frames, size_t frame_count, int64_t hop,
                          int64_t first_sample, ChunkEvents* out) {
    // After one failed run the later ones are ignored too, while events already queued stay.
    if (!t->usable || r >= t->ranges.size()) return;
    RunTiming run{t->ranges[r].first, t->ranges[r].second,
                  std::vector<int64_t>(frames, frames + (frames != nullptr ? frame_count : 0)), hop,
                  first_sample};
    if (frames == nullptr || hop <= 0 || !timeline_run(s, config, run, &t->spans)) {
        // The rest of the sentence has no timings: its words are not told
        // rather than told wrong.
        t->usable = false;
        return;
    }
    for (; t->next_word < t->words.size(); ++t->next_word) {
        const WordSpan& w = t->words[t->next_word];
        // Words are in order, so none after this one can be complete either. With runs [0, 10) and
        // [10, 20), a word at [8, 12) waits for the second run and takes its start from the span
        // the first one left.
        if (w.cp_end > run.cp_end) break;  // it ends in a later run
        const size_t offset = t->text_offset + w.text_offset;
        const SampleSpan heard = timeline_word(t->spans, w);
        // Spans count from the sentence's start, events from the stream's: with first_sample
        // 48000, a word heard at 1200 starts at 49200.
        if (t->flags & KELVOMAR_TIMINGS_WORDS)
            add_event(out, KELVOMAR_EVENT_WORD, std::string(), offset, w.text_length,
                      t->first_sample + static_cast<uint64_t>(heard.start),
                      t->first_sample + static_cast<uint64_t>(heard.end));
        if (t->flags & KELVOMAR_TIMINGS_PHONEMES) {
            for (TimedPhoneme& p : timeline_phonemes(s, t->spans, w))
                add_event(out, KELVOMAR_EVENT_PHONEME, std::move(p.symbol), offset, w.text_length,
                          t->first_sample + static_cast<uint64_t>(p.samples.start),
                          t->first_sample + static_cast<uint64_t>(p.samples.end));
        }
    }
}
