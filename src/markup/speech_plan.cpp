// Markup plans, IPA calls and plain sentences turned into speech items.
#include "markup/speech_plan.h"

#include <cstring>

namespace {

bool only_space(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

void add_part(std::vector<SpeechPart>* parts, bool ipa, const char* text, size_t length) {
    if (length == 0) return;
    if (!ipa && !parts->empty() && !parts->back().ipa) {
        parts->back().text.append(text, length);
        return;
    }
    parts->push_back({ipa, std::string(text, length)});
}

// The lexicon's matches in a run of text without [[...]].
void add_text(std::vector<SpeechPart>* parts, const char* text, size_t length,
              const SpeechLexicons& lexicons) {
    size_t at = 0;
    for (const LexiconMatch& m : lexicon_find(lexicons.list, lexicons.count, text, length)) {
        add_part(parts, false, text + at, m.offset - at);
        // A respelling is text too, but stays a part of its own so that the
        // words around it are not joined to it.
        parts->push_back({m.entry->ipa, m.entry->pronunciation});
        at = m.offset + m.length;
    }
    add_part(parts, false, text + at, length - at);
}

// Whether a sentence span ends with its sentence's punctuation (not merely
// where the text ends).
bool ends_sentence(const std::string& text, const TextSpan& span) {
    size_t e = span.offset + span.length;
    while (e > span.offset && std::strchr("\"')]}", text[e - 1]) != nullptr) --e;
    while (e > span.offset && (static_cast<unsigned char>(text[e - 1]) & 0xC0) == 0x80) --e;
    if (e > span.offset && static_cast<unsigned char>(text[e - 1]) >= 0xC0) --e;  // ” » ’
    return e > span.offset && std::strchr(".!?", text[e - 1]) != nullptr;
}

// Items being built from a markup plan.
struct Builder {
    const SentenceRules* rules;
    SpeechLexicons lexicons;
    std::vector<SpeechItem>* items;
    // The speech item that is still open: its raw parts (text not yet
    // through the lexicon), prosody, voice and bytes.
    std::vector<SpeechPart> raw;
    bool open = false;
    size_t begin = 0, end = 0;
    float rate = 1.0f, volume = 1.0f;
    std::string voice;
};

void flush(Builder* b, bool sentence_end) {
    if (!b->open) return;
    b->open = false;
    bool speaks = false;
    for (const SpeechPart& p : b->raw) speaks = speaks || !only_space(p.text);
    if (!speaks) {
        b->raw.clear();
        return;
    }
    SpeechItem item;
    for (const SpeechPart& p : b->raw) {
        if (p.ipa) {
            item.parts.push_back(p);
        } else {
            const std::vector<SpeechPart> parts =
                speech_parts(p.text.data(), p.text.size(), b->lexicons);
            item.parts.insert(item.parts.end(), parts.begin(), parts.end());
        }
    }
    item.offset = b->begin;
    item.length = b->end - b->begin;
    item.rate = b->rate;
    item.volume = b->volume;
    item.voice = b->voice;
    item.sentence_end = sentence_end;
    b->items->push_back(std::move(item));
    b->raw.clear();
}

// Opens the speech item for a segment, closing the one before when its
// prosody or voice differ.
void join(Builder* b, const MarkupSegment& s, size_t begin, size_t end) {
    if (b->open && (b->rate != s.rate || b->volume != s.volume || b->voice != s.voice))
        flush(b, false);
    if (!b->open) {
        b->open = true;
        b->begin = begin;
        b->rate = s.rate;
        b->volume = s.volume;
        b->voice = s.voice;
    }
    b->end = end;
}

void add_text_segment(Builder* b, const MarkupSegment& s) {
    // Sub-spans map to the document's bytes only when the text is its bytes
    // (no entity or CDATA section changed it).
    const bool exact = s.length == s.text.size();
    auto doc = [&](size_t i) {
        return exact ? s.offset + i : i == 0 ? s.offset : s.offset + s.length;
    };
    const std::vector<TextSpan> sentences = sentence_split(s.text.data(), s.text.size(), b->rules);
    size_t from = 0;
    for (size_t j = 0; j < sentences.size(); ++j) {
        const size_t cut = sentences[j].offset + sentences[j].length;
        if (j + 1 == sentences.size() && !ends_sentence(s.text, sentences[j])) break;
        join(b, s, doc(from), doc(cut));
        add_part(&b->raw, false, s.text.data() + from, cut - from);
        flush(b, true);
        from = cut;
    }
    if (from < s.text.size()) {
        // The rest (or white space between elements) goes with what follows.
        if (!b->open && only_space(s.text.substr(from))) return;
        join(b, s, doc(from), doc(s.text.size()));
        add_part(&b->raw, false, s.text.data() + from, s.text.size() - from);
    }
}

// A pause or a mark where the segment stands.
SpeechItem item_of(SpeechItem::Kind kind, const MarkupSegment& s) {
    SpeechItem item;
    item.kind = kind;
    item.seconds = s.seconds;
    item.name = kind == SpeechItem::Mark ? s.text : std::string();
    item.offset = s.offset;
    item.length = s.length;
    return item;
}

}  // namespace

std::vector<SpeechPart> speech_parts(const char* text, size_t length,
                                     const SpeechLexicons& lexicons) {
    // The first "xy" at or after from, or length.
    auto find = [&](size_t from, char x, char y) {
        for (size_t k = from; k + 1 < length; ++k)
            if (text[k] == x && text[k + 1] == y) return k;
        return length;
    };
    std::vector<SpeechPart> parts;
    size_t at = 0;
    for (;;) {
        const size_t open = find(at, '[', '[');
        const size_t close = open < length ? find(open + 2, ']', ']') : length;
        if (close >= length) break;  // none, or unclosed: text
        add_text(&parts, text + at, open - at, lexicons);
        parts.push_back({true, std::string(text + open + 2, close - open - 2)});
        at = close + 2;
    }
    add_text(&parts, text + at, length - at, lexicons);
    return parts;
}

int speech_plan_markup(const char* document, size_t length, const char* language,
                       const SentenceRules* rules, const SpeechLexicons& lexicons,
                       std::vector<SpeechItem>* items, std::vector<std::string>* warnings,
                       MarkupError* error) {
    MarkupPlan plan;
    if (markup_parse(document, length, language, &plan, error) != 0) return -1;
    *warnings = plan.warnings;
    items->clear();
    Builder b{rules, lexicons, items, {}, false, 0, 0, 1.0f, 1.0f, {}};
    for (const MarkupSegment& s : plan.segments) {
        switch (s.kind) {
            case MarkupKind::Text:
                add_text_segment(&b, s);
                break;
            case MarkupKind::Phonemes:
                join(&b, s, b.open ? b.begin : s.offset, s.offset + s.length);
                b.raw.push_back({true, s.text});
                break;
            case MarkupKind::Break: {
                flush(&b, false);
                if (!items->empty() && items->back().kind == SpeechItem::Pause) {
                    SpeechItem& p = items->back();
                    p.seconds += s.seconds;
                    p.length = s.offset + s.length - p.offset;
                    break;
                }
                items->push_back(item_of(SpeechItem::Pause, s));
                break;
            }
            case MarkupKind::Mark:
                flush(&b, false);
                items->push_back(item_of(SpeechItem::Mark, s));
                break;
            case MarkupKind::SentenceEnd:
                flush(&b, true);
                break;
        }
    }
    flush(&b, true);
    return 0;
}

std::vector<SpeechItem> speech_plan_phonemes(const char* ipa, size_t length) {
    std::vector<SpeechItem> items;
    for (const TextSpan& s : sentence_split(ipa, length)) {
        SpeechItem item;
        item.parts.push_back({true, std::string(ipa + s.offset, s.length)});
        item.offset = s.offset;
        item.length = s.length;
        items.push_back(std::move(item));
    }
    return items;
}
