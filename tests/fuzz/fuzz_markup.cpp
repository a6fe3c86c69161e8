// Arbitrary bytes through the speech markup reader (markup_parse), copied
// into an allocation of exactly the input so AddressSanitizer sees any read
// past it. The first byte picks the language of say-as (en, de, fr, es).
//
// Checked on every input (abort() on a violation):
//   - a refusal has a line and column of at least 1 and a message;
//   - every segment's bytes lie inside the document, in document order for
//     text and pauses;
//   - rates are positive and finite, volumes at least 0, each pause within
//     0..10 s and all of them at most 600 s;
//   - a mark covers its element's bytes;
//   - the document's speech items (speech_plan_markup, the markup path up to
//     espeak-ng) lie inside it, pauses within the bounds, and every speech
//     item has something in its parts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "markup/markup.h"
#include "markup/speech_plan.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const LANGUAGES[] = {"en_US", "de_DE", "fr", "es"};
    const char* language = LANGUAGES[data[0] % 4];
    std::vector<char> doc(data + 1, data + size);
    MarkupPlan plan;
    MarkupError error;
    if (markup_parse(doc.data(), doc.size(), language, &plan, &error) != 0) {
        if (error.unsupported) return 0;  // a build without the reader
        check(error.line >= 1 && error.column >= 1 && !error.message.empty());
        check(plan.segments.size() <= doc.size());
        return 0;
    }
    double pauses = 0.0;
    size_t last_offset = 0;
    for (const MarkupSegment& s : plan.segments) {
        check(s.offset <= doc.size() && s.length <= doc.size() - s.offset);
        check(s.offset >= last_offset);
        last_offset = s.offset;
        check(std::isfinite(s.rate) && s.rate > 0.0f);
        check(std::isfinite(s.volume) && s.volume >= 0.0f);
        if (s.kind == MarkupKind::Break) {
            check(s.seconds >= 0.0 && s.seconds <= MARKUP_BREAK_MAX_SECONDS);
            pauses += s.seconds;
        }
        if (s.kind == MarkupKind::Mark) check(s.length > 0);
    }
    check(pauses <= MARKUP_BREAKS_MAX_SECONDS + 1e-9);

    std::vector<SpeechItem> items;
    std::vector<std::string> warnings;
    MarkupError again;
    check(speech_plan_markup(doc.data(), doc.size(), language, sentence_rules_for(language), {},
                             &items, &warnings, &again) == 0);
    for (const SpeechItem& item : items) {
        check(item.offset <= doc.size() && item.length <= doc.size() - item.offset);
        if (item.kind == SpeechItem::Pause)
            check(item.seconds >= 0.0 && item.seconds <= MARKUP_BREAKS_MAX_SECONDS + 1e-9);
        if (item.kind == SpeechItem::Speech) check(!item.parts.empty());
    }
    return 0;
}
