// The timings of speak, kept from the chunks and written out.
#include "tools/cli/speak_timings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tools/cli/json.h"

namespace {

// A cue holds at most this many words, characters or seconds, so it reads in
// the time it shows.
constexpr size_t CUE_WORDS_MAX = 7;
// Compared with std::string::size(), so the limit counts bytes of UTF-8.
constexpr size_t CUE_CHARS_MAX = 42;
constexpr double CUE_SECONDS_MAX = 3.5;

// The length test comes first: without it s.size() - n would wrap around for a path shorter than
// the tail. Case matters, so ".SRT" does not match ".srt".
bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// "HH:MM:SS,mmm" (SRT) or "HH:MM:SS.mmm" (WebVTT).
std::string clock(uint64_t sample, int rate, char separator) {
    // Multiplying before the division keeps the milliseconds: 33075 samples at 22050 Hz give 1500.
    // The rest is cut off, not rounded. A rate of 0, as when no chunk came, gives time zero
    // instead of a division by zero.
    const uint64_t ms = rate > 0 ? sample * 1000 / static_cast<uint64_t>(rate) : 0;
    char buffer[32];
    // The hours are not wrapped, and %02 is a least width, so 100 hours print as three digits.
    // 3661500 ms becomes 01:01:01,500.
    std::snprintf(buffer, sizeof buffer, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 "%c%03" PRIu64,
                  ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, separator, ms % 1000);
    return buffer;
}

std::string seconds(uint64_t sample, int rate) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f",
                  rate > 0 ? static_cast<double>(sample) / rate : 0.0);
    return buffer;
}

// No byte of a multi-byte UTF-8 character equals one of these, so a byte-wise scan that stops here
// does not cut a character in two.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands before ok so that it runs after a short write too. Buffered bytes may fail to
    // reach the disk only at this point, so its result counts.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "kelvomar-tts: cannot write %s\n", path.c_str());
    return ok ? 0 : -1;
}

struct Cue {
    uint64_t start, end;
    std::string text;
};

// Greedy: each word joins the last cue if every limit still holds, else it opens a new one. The
// limits are tested on joining alone, so a single word or sentence longer than them still gets a
// cue, uncut.
std::vector<Cue> cues_of(const std::vector<TimedWord>& words, int rate) {
    std::vector<Cue> cues;
    size_t count = 0;
    int sentence = -1;
    for (const TimedWord& w : words) {
        // The empty test must come first, as back() needs a cue. The 1 is the joining space: a cue
        // of 36 bytes takes a word of 5 (42) but not one of 6. The time runs from the cue's start
        // to this word's end, pauses included; at 22050 Hz the limit is 77175 samples.
        const bool fits = !cues.empty() && w.sentence == sentence && count < CUE_WORDS_MAX &&
                          cues.back().text.size() + 1 + w.cue_text.size() <= CUE_CHARS_MAX &&
                          static_cast<double>(w.end - cues.back().start) <= CUE_SECONDS_MAX * rate;
        if (fits) {
            cues.back().text += " " + w.cue_text;
            cues.back().end = w.end;
            ++count;
        } else {
            cues.push_back(Cue{w.start, w.end, w.cue_text});
            count = 1;
            sentence = w.sentence;
        }
    }
    return cues;
}

}  // namespace

// Must come before the first chunk of each text: text_index starts at -1, so the first call makes
// it 0. If the last chunk had sentence index 2, the base grows by 3; if no chunk came,
// last_sentence is still -1 and the base stays.
void speak_timings_next_text(SpeakTimings* t) {
    ++t->text_index;
    t->sentence_base += t->last_sentence + 1;
    t->last_sentence = -1;
}

// Event and chunk offsets index the call's whole text, not the chunk's part, and text must end
// with a NUL, which stops the search for a word's end.
void speak_timings_add(SpeakTimings* t, const kelvomar_chunk& chunk, const char* text,
                       uint64_t base) {
    t->sample_rate = chunk.sample_rate;
    const int sentence = t->sentence_base + chunk.sentence_index;
    t->last_sentence = chunk.sentence_index;
    bool worded = false;
    for (size_t i = 0; i < chunk.event_count; ++i) {
        const kelvomar_event& e = chunk.events[i];
        if (e.kind == KELVOMAR_EVENT_WORD) {
            worded = true;
            TimedWord w{std::string(text + e.text_offset, e.text_length),
                        {},
                        e.text_offset,
                        e.text_length,
                        t->text_index,
                        sentence,
                        base + e.start_sample,
                        base + e.end_sample};
            // The punctuation around the word belongs on its cue.
            size_t begin = e.text_offset, end = e.text_offset + e.text_length;
            while (begin > 0 && !space(text[begin - 1])) --begin;
            while (text[end] != '\0' && !space(text[end])) ++end;
            // In "say (hello), then" the word "hello" gets the cue text "(hello),". The run ends
            // at white space on both sides, so it holds no line break.
            w.cue_text.assign(text + begin, end - begin);
            t->words.push_back(std::move(w));
        } else if (e.kind == KELVOMAR_EVENT_PHONEME) {
            // Phonemes do not set worded: a chunk with phonemes but no words still leaves a
            // sentence below.
            t->phonemes.push_back({e.name, base + e.start_sample, base + e.end_sample});
        }
    }
    if (worded || chunk.text_length == 0) return;
    // Without words the sentence is the cue; its silence is not shown.
    uint64_t speech = chunk.sample_count;
    while (speech > 0 && chunk.samples[speech - 1] == 0) --speech;
    std::string said(text + chunk.text_offset, chunk.text_length);
    // A line break inside a sentence would split the cue's text, and a blank line would end the
    // cue.
    for (char& c : said) c = space(c) ? ' ' : c;
    // The end leaves out the zero samples at the chunk's tail: with base 0, stream_sample 10000
    // and 30000 samples of which the last 5000 are zero, the cue runs from 10000 to 35000.
    t->sentences.push_back({said, said, chunk.text_offset, chunk.text_length, t->text_index,
                            sentence, base + chunk.stream_sample,
                            base + chunk.stream_sample + speech});
}

bool speak_timings_subtitles_path(const std::string& path) {
    return ends_with(path, ".srt") || ends_with(path, ".vtt");
}

// Sentences kept for want of words are not written here, so such a voice gives an empty "words"
// list. Offsets and lengths are bytes within the text that "line" numbers from 0.
int speak_timings_write_json(const SpeakTimings& t, const std::string& path) {
    const int rate = t.sample_rate;
    std::string out = "{\"sample_rate\": " + std::to_string(rate) + ",\n \"words\": [";
    for (size_t i = 0; i < t.words.size(); ++i) {
        const TimedWord& w = t.words[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"text\": " + json_string(w.text) + ", \"start\": " + seconds(w.start, rate) +
               ", \"end\": " + seconds(w.end, rate) + ", \"offset\": " + std::to_string(w.offset) +
               ", \"length\": " + std::to_string(w.length) +
               ", \"line\": " + std::to_string(w.text_index) +
               ", \"sentence\": " + std::to_string(w.sentence) + "}";
    }
    out += "],\n \"phonemes\": [";
    for (size_t i = 0; i < t.phonemes.size(); ++i) {
        const TimedPhoneme& p = t.phonemes[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"symbol\": " + json_string(p.symbol) + ", \"start\": " + seconds(p.start, rate) +
               ", \"end\": " + seconds(p.end, rate) + "}";
    }
    out += "]}\n";
    return write_file(path, out);
}

int speak_timings_write_subtitles(const SpeakTimings& t, const std::string& path) {
    const bool srt = ends_with(path, ".srt");
    // The choice is made once for the whole output: a single timed word anywhere means the kept
    // sentences are not used.
    const std::vector<Cue> cues = cues_of(t.words.empty() ? t.sentences : t.words, t.sample_rate);
    std::string out = srt ? "" : "WEBVTT\n\n";
    for (size_t i = 0; i < cues.size(); ++i) {
        const char separator = srt ? ',' : '.';
        if (srt) out += std::to_string(i + 1) + "\n";
        out += clock(cues[i].start, t.sample_rate, separator) + " --> " +
               clock(cues[i].end, t.sample_rate, separator) + "\n";
        // A cue's text never holds a blank line or, in WebVTT, "-->".
        std::string text = cues[i].text;
        // The search starts over after each replacement because one can form a new arrow: "--->"
        // becomes "-->", then "->". Each pass drops one byte, so the loop ends.
        for (size_t at; (at = text.find("-->")) != std::string::npos;) text.replace(at, 3, "->");
        out += text + "\n\n";
    }
    return write_file(path, out);
}
