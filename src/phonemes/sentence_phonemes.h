// One sentence as the model's phoneme stream: espeak-ng's clauses with their
// punctuation and the word boundary between them, and the parts of a sentence
// too long for one model run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/voice_config.h"
#include "phonemes/sentences.h"

// One spoken clause: its codepoints [cp_begin, cp_end), punctuation
// included, and the bytes of the text that said them [text_begin, text_end).
struct SentenceClause {
    size_t cp_begin;
    size_t cp_end;
    size_t text_begin;
    size_t text_end;
};

struct SentencePhonemes {
    std::vector<int32_t> codepoints;  // e.g. "həlˈoʊ, wˈɜːld."
    std::vector<size_t> clause_ends;  // index after each clause's punctuation
    std::vector<SentenceClause> clauses;
};

// Phonemizes text[0, length) in the espeak-ng voice: each clause's phonemes,
// then its terminator (. , ; : ! ?) when it had one, then a space before the
// next clause. rules: the language's, for the abbreviations whose '.' is no
// clause end (null: English). Returns 0, or -1 after the phonemizer's line.
int sentence_phonemize(const char* voice, const char* text, size_t length, SentencePhonemes* out,
                       const SentenceRules* rules = nullptr);

// A piece of what a sentence says: text for espeak-ng, or IPA taken as it
// stands (from markup, [[...]] or a lexicon).
struct SpeechPart {
    bool ipa = false;
    std::string text;
};

// Phonemizes a sentence given in parts: each text part as
// sentence_phonemize does, each IPA part decoded (white space runs become
// one word boundary, its . , ; : ! ? end clauses), with a word boundary
// between parts. Returns 0, or -1 after the phonemizer's line.
int sentence_phonemize_parts(const char* voice, const std::vector<SpeechPart>& parts,
                             SentencePhonemes* out, const SentenceRules* rules = nullptr);

// Encodes the sentence as model IDs in runs of at most max_ids IDs each: the
// whole sentence when it fits, otherwise split at the last clause end that
// fits, else the last word boundary, else the last phoneme that fits. Nothing
// is dropped. Returns the runs (none for a sentence without IDs); ranges, when
// given, receives each run's codepoints [first, second).
std::vector<std::vector<int64_t>> sentence_id_runs(
    const SentencePhonemes& sentence, const VoiceConfig& config, int max_ids,
    std::vector<std::pair<size_t, size_t>>* ranges = nullptr);
