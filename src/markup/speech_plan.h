// What one call says, as items in order: speech (a sentence or a piece of
// one, in parts of text and IPA, with its prosody and voice), pauses and
// marks, each with the caller's bytes it stands for. Built from markup, from
// whole-call IPA, and (a sentence at a time) from plain text with its
// [[...]] spans and lexicon words. Pure: phonemizing is the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lexicon/lexicon.h"
#include "markup/markup.h"
#include "phonemes/sentence_phonemes.h"
#include "phonemes/sentences.h"

struct SpeechItem {
    enum Kind { Speech, Pause, Mark } kind = Speech;
    std::vector<SpeechPart> parts;  // Speech
    size_t offset = 0;              // the caller's bytes it stands for
    size_t length = 0;
    float rate = 1.0f;  // factors on the call's own
    float volume = 1.0f;
    std::string voice;         // a <voice name>; "" for the call's
    bool sentence_end = true;  // Speech: a sentence ends with it
    double seconds = 0.0;      // Pause
    std::string name;          // Mark
};

// The lexicons a call applies, the call's first.
struct SpeechLexicons {
    const Lexicon* const* list = nullptr;
    size_t count = 0;
};

// text[0, length) as parts: each [[...]] span as IPA (espeak-ng's way of
// writing phonemes into text; an unclosed "[[" is text), each word or phrase
// a lexicon lists as its IPA or respelling, the rest as text.
std::vector<SpeechPart> speech_parts(const char* text, size_t length,
                                     const SpeechLexicons& lexicons);

// The items of a markup document (markup_parse's plan): text cut into
// sentences by the language's rules, adjacent text and IPA with the same
// prosody and voice joined into one item, consecutive pauses summed, items
// with nothing to say left out. Returns 0, or -1 with *error.
int speech_plan_markup(const char* document, size_t length, const char* language,
                       const SentenceRules* rules, const SpeechLexicons& lexicons,
                       std::vector<SpeechItem>* items, std::vector<std::string>* warnings,
                       MarkupError* error);

// The items of a whole call given as IPA: one per sentence, split at . ! ?
// as text is.
std::vector<SpeechItem> speech_plan_phonemes(const char* ipa, size_t length);
