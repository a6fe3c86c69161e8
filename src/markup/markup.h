// Speech markup read with expat into a plan of what to say and how: text and
// phoneme spans with their bytes in the caller's document, prosody, pauses,
// voice switches and marks. Pure: no espeak-ng, no model, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bounds on one document; beyond them it is refused (MARKUP_MAX_BYTES,
// depth, elements) or cut to them (pauses), so that what a document can cost
// is known before anything is spoken.
constexpr size_t MARKUP_MAX_BYTES = size_t{16} << 20;
constexpr int MARKUP_MAX_DEPTH = 64;
constexpr int MARKUP_MAX_ELEMENTS = 100000;
constexpr double MARKUP_BREAK_MAX_SECONDS = 10.0;    // one <break>
constexpr double MARKUP_BREAKS_MAX_SECONDS = 600.0;  // all of a document's
constexpr float MARKUP_EXPANSION_MAX = 100.0f;       // entity bytes per document byte

enum class MarkupKind {
    Text,         // words to phonemize (say-as and sub already applied)
    Phonemes,     // IPA to speak as it stands
    Break,        // a pause of `seconds`
    Mark,         // a named point, `text` its name
    SentenceEnd,  // <s> or <p> begins or ends: what came before is a sentence
};

struct MarkupSegment {
    MarkupKind kind = MarkupKind::Text;
    std::string text;
    size_t offset = 0;  // the document's bytes it comes from
    size_t length = 0;
    float rate = 1.0f;    // <prosody rate> in force, as a factor
    float volume = 1.0f;  // <prosody volume> in force, as a factor
    std::string voice;    // <voice name> in force; "" for the call's own
    double seconds = 0.0;
};

struct MarkupPlan {
    std::vector<MarkupSegment> segments;
    std::vector<std::string> warnings;  // what was ignored or cut, with where
};

struct MarkupError {
    unsigned long line = 0;    // 1-based, as expat counts
    unsigned long column = 0;  // 1-based
    std::string message;       // "mismatched tag", "nesting deeper than 64", ...
    bool unsupported = false;  // this build has no markup reader
};

// Whether text asks to be read as markup by itself: its first thing after
// white space (and a byte-order mark or an XML declaration) is "<speak".
bool markup_detect(const char* text, size_t length);

// Reads the document (UTF-8, whatever its declaration says) into *plan.
// language: the voice's, for say-as ordinals and dates. Returns 0, or -1 with
// *error set: not well-formed, a document type declaration (refused, so no
// entity is ever defined or loaded), or over a bound; or in a build without
// expat, with error->unsupported.
int markup_parse(const char* document, size_t length, const char* language, MarkupPlan* plan,
                 MarkupError* error);
