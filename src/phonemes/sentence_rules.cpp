// The abbreviation and ordinal tables of the languages the sentence splitter
// knows, and the choice of one from a voice's language.
#include <cctype>
#include <iterator>

#include "phonemes/sentences.h"

namespace {

// Each table holds what is common in running text and rarely ends a
// sentence; "etc." and the like end one too often to be listed.
const char* const EN[] = {"mr.",  "mrs.",    "ms.",   "dr.",  "prof.", "st.", "sr.",  "jr.",
                          "mt.",  "capt.",   "gen.",  "rev.", "hon.",  "vs.", "e.g.", "i.e.",
                          "fig.", "approx.", "dept.", "lt.",  "sgt.",  "col."};
// entry_at tries each dot of an entry, so "z.b." covers both dots of "z. B.": at the first it
// matches the rest forwards, at the second backwards, skipping spaces after a dot.
const char* const DE[] = {"dr.",  "prof.", "hr.",   "fr.",    "nr.",   "z.b.",  "d.h.", "u.a.",
                          "u.u.", "s.o.",  "s.u.",  "i.d.r.", "z.t.",  "o.g.",  "v.a.", "bzw.",
                          "ca.",  "vgl.",  "evtl.", "ggf.",   "inkl.", "bzgl.", "mio.", "mrd.",
                          "jh.",  "bd.",   "abs.",  "str.",   "st.",   "tel.",  "s.",   "dt."};
// Only ASCII letters are folded before the comparison: "Tél." matches "tél.", while the bytes of é
// must be equal.
const char* const FR[] = {"m.",    "mm.",  "mme.", "mlle.", "dr.", "pr.",  "me.",  "mgr.",
                          "p.",    "pp.",  "cf.",  "av.",   "bd.", "st.",  "ste.", "vol.",
                          "chap.", "fig.", "éd.",  "env.",  "ex.", "tél.", "n.b."};
// An entry as short as "d." needs a word start before it, so "Madrid." still ends its sentence.
const char* const ES[] = {"sr.",   "sra.", "srta.", "dr.",    "dra.",   "ud.",  "uds.",  "d.",
                          "dña.",  "pág.", "núm.",  "p.ej.",  "ee.uu.", "av.",  "avda.", "cía.",
                          "prof.", "lic.", "ing.",  "aprox.", "fig.",   "tel.", "vol.",  "art."};
// "sig.ra" ends in letters: its inner dot counts only when "ra" follows and no further letter
// does.
const char* const IT[] = {"sig.", "sigg.", "dott.", "prof.", "ing.", "avv.",  "geom.", "rag.",
                          "pag.", "p.",    "es.",   "n.",    "cfr.", "on.",   "sen.",  "mons.",
                          "fig.", "tel.",  "vol.",  "art.",  "dr.",  "sig.ra"};
const char* const PT[] = {"sr.",   "sra.",  "srta.", "dr.",    "dra.", "prof.", "profa.",
                          "exmo.", "exma.", "ilmo.", "v.exa.", "pág.", "p.",    "av.",
                          "ex.",   "cf.",   "fig.",  "tel.",   "vol.", "art.",  "n."};

// After a month's name a number and its '.' are a date's day.
const char* const DE_MONTHS[] = {"januar",  "jänner",   "februar", "märz",   "april",
                                 "mai",     "juni",     "juli",    "august", "september",
                                 "oktober", "november", "dezember"};

// Fills a pointer field and the count after it; t must be an array, since std::size rejects a
// pointer.
#define KELVOMAR_TABLE(t) t, std::size(t)

// English stays first, as sentence_rules_for falls back to RULES[0]. A zero ordinal count makes
// abbreviation_at return before it reads the null word list.
const SentenceRules RULES[] = {
    {"en", KELVOMAR_TABLE(EN), nullptr, 0}, {"de", KELVOMAR_TABLE(DE), KELVOMAR_TABLE(DE_MONTHS)},
    {"fr", KELVOMAR_TABLE(FR), nullptr, 0}, {"es", KELVOMAR_TABLE(ES), nullptr, 0},
    {"it", KELVOMAR_TABLE(IT), nullptr, 0}, {"pt", KELVOMAR_TABLE(PT), nullptr, 0},
};

#undef KELVOMAR_TABLE

}  // namespace

// The result is never null and points into a static table, so callers neither check nor free it.
const SentenceRules* sentence_rules_for(const char* language) {
    // Testing in this order keeps the reads inside a short string; language[2] is then at worst
    // the terminator.
    if (language != nullptr && language[0] != '\0' && language[1] != '\0') {
        // std::tolower is undefined for negative values other than EOF, hence the unsigned char
        // casts.
        const char code[2] = {
            static_cast<char>(std::tolower(static_cast<unsigned char>(language[0]))),
            static_cast<char>(std::tolower(static_cast<unsigned char>(language[1])))};
        const char after = language[2];
        // "de" and "de_DE" pass; "deu" has a third letter and gets English.
        if (after == '\0' || after == '_' || after == '-') {
            for (const SentenceRules& r : RULES) {
                if (r.language[0] == code[0] && r.language[1] == code[1]) return &r;
            }
        }
    }
    return &RULES[0];
}
