// A chunk's events written as the speech routes' JSON.
#include "server/speech_timings.h"

#include "base/c_number.h"
#include "server/json_write.h"

namespace {

// Turns a stream's chunks into comma-joined JSON objects, one growing string each for words,
// phonemes and sentences. speech_timings_add drops events whose bytes fall outside the text, picks
// the list by kind and lets append_item format times and byte positions; the chunk itself then
// becomes a sentence. The strings stay without brackets so that later chunks can add to them, and
// speech_timings_array closes them at the end.
void append_item(std::string& list, const char* name_member, const std::string& name,
                 uint64_t start, uint64_t end, size_t offset, size_t length, int rate) {
    std::string item = "{";
    json_member_string(item, name_member, name.c_str());
    json_member_raw(item, "start", speech_timings_seconds(start, rate));
    json_member_raw(item, "end", speech_timings_seconds(end, rate));
    json_member_raw(item, "offset", std::to_string(offset));
    json_member_raw(item, "length", std::to_string(length));
    list += (list.empty() ? "" : ",") + item + "}";
}

bool inside(size_t offset, size_t length, const std::string& text) {
    // Subtracting after the first test avoids a sum that could wrap: in a text of 10 bytes, offset
    // 8 with length 3 fails because 3 > 2.
    return offset <= text.size() && length <= text.size() - offset;
}

}  // namespace

void speech_timings_add(SpeechTimings* t, const kelvomar_chunk& chunk, const std::string& text) {
    const int rate = chunk.sample_rate;
    for (size_t i = 0; i < chunk.event_count; ++i) {
        const kelvomar_event& e = chunk.events[i];
        // The library's spans lie inside the text; checked all the same, as
        // a bad one would read past the request.
        if (!inside(e.text_offset, e.text_length, text)) continue;
        if (e.kind == KELVOMAR_EVENT_WORD)
            append_item(t->words, "text", text.substr(e.text_offset, e.text_length), e.start_sample,
                        e.end_sample, e.text_offset, e.text_length, rate);
        else if (e.kind == KELVOMAR_EVENT_PHONEME && e.name != nullptr)
            append_item(t->phonemes, "symbol", e.name, e.start_sample, e.end_sample, e.text_offset,
                        e.text_length, rate);
    }
    // A chunk without text of its own adds no sentence, but its events are already in the lists.
    if (chunk.text_length == 0 || !inside(chunk.text_offset, chunk.text_length, text)) return;
    append_item(t->sentences, "text", text.substr(chunk.text_offset, chunk.text_length),
                chunk.stream_sample, chunk.stream_sample + chunk.sample_count, chunk.text_offset,
                chunk.text_length, rate);
}

std::string speech_timings_seconds(uint64_t sample, int rate) {
    // A rate of 0 or less gives zero seconds instead of a division by zero; sample 11025 at rate
    // 22050 gives 0.500.
    return c_number_fixed(rate > 0 ? static_cast<double>(sample) / rate : 0.0, 3).text;
}

std::string speech_timings_array(const std::string& members) {
    return "[" + members + "]";
}

int speech_timings_flags(bool phonemes) {
    return KELVOMAR_TIMINGS_WORDS | (phonemes ? KELVOMAR_TIMINGS_PHONEMES : 0);
}
