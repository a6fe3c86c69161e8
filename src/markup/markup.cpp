// The markup reader: expat's events turned into segments. expat decides what
// is well-formed; no document type declaration is accepted, so no entity can
// be defined, expanded or fetched, and depth and element count are capped
// here.
#include "markup/markup.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Debian's expat is built with DTD support; its amplification limits are
// declared only when the including code says so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include "markup/markup_values.h"
#include "markup/say_as.h"

namespace {

// What an element's content becomes.
enum class Capture {
    None,     // spoken as it is
    SayAs,    // rewritten at the end
    Sub,      // replaced by the alias
    Phoneme,  // replaced by the IPA
    Skip,     // not spoken (metadata and the like)
};

// The settings in force inside one element. on_start copies the parent's frame for each child and
// on_end drops it, so leaving an element brings back the outer rate, volume and voice.
struct Frame {
    float rate = 1.0f;
    float volume = 1.0f;
    std::string voice;
    bool sentence = false;  // <s> or <p>
};

// The state the expat callbacks share through the user pointer during one markup_parse. on_start
// pushes a frame and emits or starts a capture, on_text fills text segments or the captured
// string, and on_end pops the frame and finishes the capture. The plan belongs to the caller.
struct Reader {
    XML_Parser parser = nullptr;
    const char* language = nullptr;
    MarkupPlan* plan = nullptr;
    std::vector<Frame> stack;
    int elements = 0;
    double break_total = 0.0;
    // While this is true, segments.back() exists and is a Text segment; on_text relies on that.
    bool text_open = false;  // the last segment is text that may grow

    // The element whose content is captured, by its depth (0: none).
    size_t capture_depth = 0;
    Capture capture = Capture::None;
    std::string captured;
    std::string interpret_as, format, replacement;
    size_t capture_offset = 0;

    bool failed = false;
    MarkupError error;
};

const char* attribute(const XML_Char** atts, const char* name) {
    for (size_t i = 0; atts[i] != nullptr; i += 2) {
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    }
    return nullptr;
}

size_t event_offset(const Reader& r) {
    const XML_Index i = XML_GetCurrentByteIndex(r.parser);
    // expat gives a negative index when it has no position; it is taken as 0.
    return i < 0 ? 0 : static_cast<size_t>(i);
}

size_t event_end(const Reader& r) {
    return event_offset(r) + static_cast<size_t>(std::max(0, XML_GetCurrentByteCount(r.parser)));
}

std::string where(const Reader& r) {
    // expat counts columns from 0, so 1 is added, here and in the errors.
    return " at line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(r.parser) + 1);
}

void fail(Reader* r, const std::string& message) {
    // The first failure is kept. expat may still deliver a callback after a stop, and that must
    // not replace the message.
    if (r->failed) return;
    r->failed = true;
    r->error.line = XML_GetCurrentLineNumber(r->parser);
    r->error.column = XML_GetCurrentColumnNumber(r->parser) + 1;
    r->error.message = message;
    XML_StopParser(r->parser, XML_FALSE);
}

MarkupSegment segment_here(const Reader& r, MarkupKind kind) {
    MarkupSegment s;
    s.kind = kind;
    const Frame& f = r.stack.back();
    s.rate = f.rate;
    s.volume = f.volume;
    s.voice = f.voice;
    s.offset = event_offset(r);
    // The span is in bytes of the source document, tags included, not of the decoded text.
    s.length = event_end(r) - s.offset;
    return s;
}

void add(Reader* r, MarkupSegment s) {
    r->plan->segments.push_back(std::move(s));
    // Whatever comes through here ends the running text, so later characters open a new segment
    // after it instead of growing an older one.
    r->text_open = false;
}

void on_break(Reader* r, const XML_Char** atts) {
    const char* time = attribute(atts, "time");
    const char* strength = attribute(atts, "strength");
    double seconds = 0.5;  // a bare <break/> is a medium one
    // A time wins over a strength, which is then not even checked.
    if (time != nullptr) {
        if (!markup_break_time(time, &seconds))
            return fail(r, std::string("break time \"") + time + "\" is not like 500ms or 2s");
    } else if (strength != nullptr && !markup_break_strength(strength, &seconds)) {
        return fail(r, std::string("break strength \"") + strength + "\" is not none to x-strong");
    }
    // The limit on one break comes before the limit on the total, so a 60 s break uses up only 10
    // s of the document's 600 s.
    if (seconds > MARKUP_BREAK_MAX_SECONDS) {
        r->plan->warnings.push_back("break of " + std::to_string(seconds) + " s cut to 10 s" +
                                    where(*r));
        seconds = MARKUP_BREAK_MAX_SECONDS;
    }
    if (r->break_total + seconds > MARKUP_BREAKS_MAX_SECONDS) {
        r->plan->warnings.push_back("breaks beyond 600 s in all cut" + where(*r));
        // Only what is left is granted: after 595 s, a 10 s break becomes 5 s. Once the total is
        // used up, breaks still give segments, of 0 s.
        seconds = MARKUP_BREAKS_MAX_SECONDS - r->break_total;
    }
    r->break_total += seconds;
    MarkupSegment s = segment_here(*r, MarkupKind::Break);
    s.seconds = seconds;
    add(r, std::move(s));
}

void on_prosody(Reader* r, const XML_Char** atts, Frame* frame) {
    if (const char* rate = attribute(atts, "rate")) {
        float f = 1.0f;
        if (!markup_rate(rate, &f))
            return fail(r, std::string("prosody rate \"") + rate + "\" is not a rate");
        // The frame already holds the outer rate, so nested values multiply: 1.5 around "50%"
        // gives 0.75. Volume works the same way.
        frame->rate *= f;
    }
    if (const char* volume = attribute(atts, "volume")) {
        float f = 1.0f;
        if (!markup_volume(volume, &f))
            return fail(r, std::string("prosody volume \"") + volume + "\" is not a volume");
        frame->volume *= f;
    }
    if (attribute(atts, "pitch") != nullptr || attribute(atts, "contour") != nullptr ||
        attribute(atts, "range") != nullptr)
        r->plan->warnings.push_back("prosody pitch, contour and range are ignored" + where(*r));
}

void start_capture(Reader* r, Capture kind) {
    r->capture = kind;
    // The element's own frame is already pushed and counts here; on_end depends on that when it
    // looks for the matching end tag.
    r->capture_depth = r->stack.size();
    r->captured.clear();
    r->capture_offset = event_offset(*r);
    r->text_open = false;
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Reader*>(user);
    r->text_open = false;  // every element boundary ends a text segment
    if (++r->elements > MARKUP_MAX_ELEMENTS)
        return fail(r, "more than " + std::to_string(MARKUP_MAX_ELEMENTS) + " elements");
    // The stack holds the document's frame below the open elements.
    if (static_cast<int>(r->stack.size()) > MARKUP_MAX_DEPTH)
        return fail(r, "elements nested deeper than " + std::to_string(MARKUP_MAX_DEPTH));
    Frame frame = r->stack.back();
    // The flag must not be inherited, or every element inside <s> or <p> would emit a SentenceEnd
    // on closing.
    frame.sentence = false;
    r->stack.push_back(frame);
    // The frame is pushed even inside a capture, because on_end pops one for each element. Breaks,
    // marks and voices in there have no effect.
    if (r->capture != Capture::None) return;  // inside say-as, sub, phoneme or skipped
    Frame& f = r->stack.back();
    const std::string n = name;
    if (n == "p" || n == "s") {
        f.sentence = true;
        // A sentence is bounded on both sides, so <p><s>Hi</s></p> gives two SentenceEnd before
        // the text and two after it. Users of the plan must accept several in a row.
        add(r, segment_here(*r, MarkupKind::SentenceEnd));
    } else if (n == "break") {
        on_break(r, atts);
    } else if (n == "prosody") {
        on_prosody(r, atts, &f);
    } else if (n == "voice") {
        if (const char* v = attribute(atts, "name")) f.voice = v;
    } else if (n == "mark") {
        const char* mark = attribute(atts, "name");
        if (mark == nullptr) return fail(r, "mark without a name");
        MarkupSegment s = segment_here(*r, MarkupKind::Mark);
        s.text = mark;
        add(r, std::move(s));
    } else if (n == "say-as") {
        const char* as = attribute(atts, "interpret-as");
        const char* format = attribute(atts, "format");
        r->interpret_as = as != nullptr ? as : "";
        r->format = format != nullptr ? format : "";
        start_capture(r, Capture::SayAs);
    } else if (n == "sub") {
        const char* alias = attribute(atts, "alias");
        if (alias == nullptr) return fail(r, "sub without an alias");
        r->replacement = alias;
        start_capture(r, Capture::Sub);
    } else if (n == "phoneme") {
        const char* alphabet = attribute(atts, "alphabet");
        const char* ph = attribute(atts, "ph");
        if (ph == nullptr) return fail(r, "phoneme without ph");
        if (alphabet != nullptr && std::strcmp(alphabet, "ipa") != 0) {
            // Its content is spoken instead.
            r->plan->warnings.push_back(std::string("phoneme alphabet \"") + alphabet +
                                        "\" is not ipa: its text is spoken" + where(*r));
            // With no capture started, on_text treats the content as ordinary text.
            return;
        }
        r->replacement = ph;
        start_capture(r, Capture::Phoneme);
    } else if (n == "metadata" || n == "meta" || n == "desc" || n == "lexicon") {
        start_capture(r, Capture::Skip);
    }
    // speak, emphasis, audio and unknown elements: their content is spoken.
}

void XMLCALL on_end(void* user, const XML_Char*) {
    auto* r = static_cast<Reader*>(user);
    const Frame closed = r->stack.back();
    r->stack.pop_back();
    // The frame is popped by now, hence the + 1. For a say-as right inside speak, the capture
    // depth is 3 and the size here is 2, a match; the end of an element nested in it leaves 3 and
    // does not match.
    if (r->capture != Capture::None && r->capture_depth == r->stack.size() + 1) {
        const Capture kind = r->capture;
        r->capture = Capture::None;
        r->capture_depth = 0;
        if (kind == Capture::Skip) return;
        MarkupSegment s;
        s.kind = kind == Capture::Phoneme ? MarkupKind::Phonemes : MarkupKind::Text;
        const Frame& f = r->stack.back();
        s.rate = f.rate;
        s.volume = f.volume;
        s.voice = f.voice;
        // The span runs from the start tag to the end of the end tag, so the whole element stands
        // for its replacement.
        s.offset = r->capture_offset;
        s.length = event_end(*r) - s.offset;
        if (kind == Capture::SayAs) {
            if (!say_as_text(r->captured, r->interpret_as, r->format, r->language, &s.text)) {
                r->plan->warnings.push_back("say-as \"" + r->interpret_as +
                                            "\" is not known: read as it stands" + where(*r));
                s.text = r->captured;
            }
        } else {
            s.text = r->replacement;
        }
        add(r, std::move(s));
        return;
    }
    if (r->capture != Capture::None) return;
    // The frame is already popped, so this segment carries the surrounding rate, volume and voice.
    if (closed.sentence) add(r, segment_here(*r, MarkupKind::SentenceEnd));
    r->text_open = false;
}

void XMLCALL on_text(void* user, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(user);
    if (r->capture == Capture::SayAs) {
        r->captured.append(s, static_cast<size_t>(len));
        return;
    }
    if (r->capture != Capture::None) return;
    // expat may deliver one run of text in several calls, for instance around a character
    // reference; the pieces are joined here. Comments have no handler and do not split a run.
    if (r->text_open) {
        MarkupSegment& last = r->plan->segments.back();
        last.text.append(s, static_cast<size_t>(len));
        // The length is measured from the first piece's start to this one's end. For a&amp;b the
        // text has 3 bytes and the span 7.
        last.length = event_end(*r) - last.offset;
        return;
    }
    MarkupSegment seg = segment_here(*r, MarkupKind::Text);
    seg.text.assign(s, static_cast<size_t>(len));
    r->plan->segments.push_back(std::move(seg));
    r->text_open = true;
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // Stopping at the start of the declaration means its internal subset, where entities would be
    // declared, is not reached.
    fail(static_cast<Reader*>(user), "a document type declaration is not accepted");
}

void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    fail(static_cast<Reader*>(user), "an entity declaration is not accepted");
}

struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

int markup_parse(const char* document, size_t length, const char* language, MarkupPlan* plan,
                 MarkupError* error) {
    plan->segments.clear();
    plan->warnings.clear();
    *error = MarkupError{};
    // The bound also keeps the cast of length to int for XML_Parse in range: 16 MiB is 16777216.
    if (length > MARKUP_MAX_BYTES) {
        error->line = 1;
        error->column = 1;
        error->message = "document of more than " + std::to_string(MARKUP_MAX_BYTES) + " bytes";
        return -1;
    }
    // The caller's text is UTF-8, whatever the document declares.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        error->message = "out of memory";
        return -1;
    }
    XML_Parser p = parser.get();
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, MARKUP_EXPANSION_MAX);
    // The amplification limit takes effect only after 1 MiB has been processed, so a small
    // document is not measured against it.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1u << 20);
    Reader r;
    r.parser = p;
    r.language = language;
    r.plan = plan;
    // The bottom frame holds the defaults and stays below all open elements, so stack.back() is
    // valid in every callback.
    r.stack.push_back(Frame{});
    XML_SetUserData(p, &r);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetStartDoctypeDeclHandler(p, on_doctype);
    XML_SetEntityDeclHandler(p, on_entity);
    // The whole document goes in as the final piece, so an element left open or an empty input is
    // an error in this same call.
    const XML_Status status = XML_Parse(p, document, static_cast<int>(length), XML_TRUE);
    // Looked at before the status: a stopped parse also returns an error, and expat's own text for
    // it would hide the message from fail. After -1 the plan may still hold the segments read so
    // far.
    if (r.failed) {
        *error = r.error;
        return -1;
    }
    if (status != XML_STATUS_OK) {
        error->line = XML_GetCurrentLineNumber(p);
        error->column = XML_GetCurrentColumnNumber(p) + 1;
        error->message = XML_ErrorString(XML_GetErrorCode(p));
        return -1;
    }
    return 0;
}
