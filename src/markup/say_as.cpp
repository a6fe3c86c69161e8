// <say-as> content rewritten as words espeak-ng reads the way the element
// asks; per-language tables for ordinals and month names.
#include "markup/say_as.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns content into words by comparing the interpretation's name in say_as_text and handing the
// content to one helper, whose result replaces *out. The ordinal and date helpers both find their
// language through date_words, so an unlisted language gets English forms from either. Content
// they cannot make sense of comes back unchanged, whereas the digit and telephone helpers drop the
// characters they have no use for. Nothing is kept between calls; the tables are constant.
struct DateWords {
    const char* language;
    const char* months[12];
    // Cut to the number of parts when a date has fewer than three, so its first two letters must
    // work alone: "mdy" reads "3/5" as "md", "dmy" reads it as "dm".
    const char* order;  // the order of day, month and year without a format
    const char* day_suffix;
    const char* of;  // between day and month, and month and year ("de" in es)
};

const DateWords DATE_WORDS[] = {
    {"en",
     {"January", "February", "March", "April", "May", "June", "July", "August", "September",
      "October", "November", "December"},
     "mdy",
     "",
     ""},
    {"de",
     {"Januar", "Februar", "M\xc3\xa4rz", "April", "Mai", "Juni", "Juli", "August", "September",
      "Oktober", "November", "Dezember"},
     "dmy",
     ".",
     ""},
    {"fr",
     {"janvier", "f\xc3\xa9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xc3\xbbt",
      "septembre", "octobre", "novembre",
      "d\xc3\xa9"
      "cembre"},
     "dmy",
     "",
     ""},
    {"es",
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
      "octubre", "noviembre", "diciembre"},
     "dmy",
     "",
     "de"},
    {"it",
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
      "ottobre", "novembre", "dicembre"},
     "dmy",
     "",
     ""},
    {"pt",
     {"janeiro", "fevereiro", "mar\xc3\xa7o", "abril", "maio", "junho", "julho", "agosto",
      "setembro", "outubro", "novembro", "dezembro"},
     "dmy",
     "",
     "de"},
};

// Matches the two-letter code alone, so "de", "de_AT" and "DE-ch" all find German. A longer code
// such as "deu", a null or a one-letter string gets the first row, which therefore has to stay
// English.
const DateWords& date_words(const char* language) {
    if (language != nullptr && std::strlen(language) >= 2) {
        for (const DateWords& w : DATE_WORDS) {
            // Setting bit 0x20 lowercases ASCII letters. Reading language[2] is within bounds
            // because the length is at least 2: at worst it is the terminator.
            if ((language[0] | 0x20) == w.language[0] && (language[1] | 0x20) == w.language[1] &&
                (language[2] == '\0' || language[2] == '_' || language[2] == '-'))
                return w;
        }
    }
    return DATE_WORDS[0];
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// A stray continuation byte (0x80 to 0xBF) counts as one character, so a loop stepping by this
// length always advances.
size_t utf8_length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Each character on its own: runs of letters as "A-B-C-" (espeak-ng names
// the letters of a hyphenated run, and a lone letter with its hyphen),
// digits and other characters apart.
std::string characters(const std::string& s) {
    std::string out;
    bool in_letters = false;
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // A sequence cut off by the end of the string is clamped to the bytes that are left.
        const size_t n = std::min(utf8_length(lead), s.size() - i);
        // White space is dropped without touching in_letters, so "A B" gives "A-B-" just as "AB"
        // does.
        if (lead == ' ' || lead == '\t' || lead == '\n' || lead == '\r') {
            i += n;
            continue;
        }
        // Every character with a multibyte lead counts as a letter, so accented letters stay
        // inside the hyphenated run.
        const bool letter = is_ascii_letter(s[i]) || lead >= 0xC0;
        // Only a letter following a letter goes without a space: "AB12" becomes "A-B- 1 2".
        if (!(letter && in_letters) && !out.empty()) out += ' ';
        out.append(s, i, n);
        if (letter) out += '-';
        in_letters = letter;
        i += n;
    }
    return out;
}

// Spaces between digits keep them from being read as one number: "4-07" becomes "4 0 7". Content
// without digits gives an empty string.
std::string digits(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (!is_digit(c)) continue;
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

std::string digits_only(const std::string& s) {
    std::string out;
    for (char c : s)
        if (is_digit(c)) out += c;
    return out;
}

// Drops everything but the digits before adding the language's ending, so "1,234" and "1234th"
// both give "1234th" in English. Content with no digit is returned as it came.
std::string ordinal(const std::string& content, const char* language) {
    const std::string n = digits_only(content);
    if (n.empty()) return content;
    const char* lang = date_words(language).language;
    if (std::strcmp(lang, "de") == 0) return n + ".";
    if (std::strcmp(lang, "fr") == 0) return n + (n == "1" ? "er" : "e");
    if (std::strcmp(lang, "es") == 0 || std::strcmp(lang, "it") == 0 ||
        std::strcmp(lang, "pt") == 0)
        return n + "\xc2\xba";  // º
    // The comparisons above leave only English here, as date_words returns no language outside its
    // table.
    const int last = n.back() - '0';
    // The tens digit decides first, because 11, 12 and 13 take "th" whatever their last digit: 112
    // gives "112th", but 122 gives "122nd".
    const int tens = n.size() >= 2 ? n[n.size() - 2] - '0' : 0;
    const char* suffix = tens == 1   ? "th"
                         : last == 1 ? "st"
                         : last == 2 ? "nd"
                         : last == 3 ? "rd"
                                     : "th";
    return n + suffix;
}

// Splits content into runs of digits, assigns them to day, month and year by the letters of
// format, then writes them in the language's own order. A month given as a name is not recognised,
// since only digits form parts.
std::string date(const std::string& content, std::string format, const char* language) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : content) {
        if (is_digit(c)) {
            cur += c;
        } else if (!cur.empty()) {
            parts.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    const DateWords& words = date_words(language);
    if (format.empty()) {
        // Four leading digits mean year first in any language: "2024-03-05" is read as "ymd" and
        // becomes "March 5, 2024" in English.
        format = parts.size() == 3 && parts[0].size() == 4 ? "ymd" : words.order;
        if (parts.size() < format.size()) format.resize(parts.size());
    }
    // Each letter of format needs exactly one part; this also keeps parts[i] in range below.
    if (parts.empty() || parts.size() != format.size()) return content;
    std::string day, month, year;
    for (size_t i = 0; i < format.size(); ++i) {
        switch (format[i]) {
            case 'd':
                day = parts[i];
                break;
            case 'm':
                month = parts[i];
                break;
            case 'y':
                year = parts[i];
                break;
            default:
                return content;
        }
    }
    // Zero stands for an absent month, so a written "00" has to be rejected by the range check
    // rather than pass as absent. The day works the same way.
    const int m = month.empty() ? 0 : std::atoi(month.c_str());
    if (!month.empty() && (m < 1 || m > 12)) return content;
    const int d = day.empty() ? 0 : std::atoi(day.c_str());
    if (!day.empty() && (d < 1 || d > 31)) return content;
    const std::string month_name = m > 0 ? words.months[m - 1] : "";
    // Going through the number drops a leading zero: "05" becomes "5", or "5." in German.
    const std::string day_text = d > 0 ? std::to_string(d) + words.day_suffix : "";
    const std::string of = words.of[0] != '\0' ? std::string(" ") + words.of + " " : " ";
    std::string out;
    auto add = [&out](const std::string& piece, const std::string& glue) {
        if (piece.empty()) return;
        if (!out.empty()) out += glue;
        out += piece;
    };
    if (std::strcmp(words.language, "en") == 0) {
        add(month_name, " ");
        add(day_text, " ");
        // The comma separates two numbers, as in "March 5, 2024"; without a day it is "March
        // 2024".
        add(year, day_text.empty() ? " " : ", ");
    } else {
        // Spanish gives "5 de marzo de 2024" and German "5. März 2024"; add leaves out the glue
        // before the first piece present.
        add(day_text, " ");
        add(month_name, day_text.empty() ? " " : of);
        add(year, of);
    }
    return out;
}

// Digits one by one, each group of them (between spaces, dashes, dots or
// brackets) a clause of its own.
std::string telephone(const std::string& s) {
    // For example, "+49 (30) 123" becomes "+ 4 9, 3 0, 1 2 3".
    std::string out;
    bool group_open = false;
    for (char c : s) {
        if (is_digit(c)) {
            if (group_open) out += ' ';
            out += c;
            group_open = true;
        } else if (c == '+' && out.empty()) {
            out += "+ ";
        } else if (group_open) {
            // Closing the group here makes a run of separators such as ") " yield a single comma.
            out += ", ";
            group_open = false;
        }
    }
    while (!out.empty() && (out.back() == ',' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

// Names are compared exactly, case included. When the result is false, *out has not been touched.
bool say_as_text(const std::string& content, const std::string& interpret_as,
                 const std::string& format, const char* language, std::string* out) {
    if (interpret_as == "characters" || interpret_as == "spell-out" || interpret_as == "letters") {
        *out = characters(content);
    } else if (interpret_as == "digits") {
        *out = digits(content);
    } else if (interpret_as == "cardinal" || interpret_as == "number") {
        *out = content;
    } else if (interpret_as == "ordinal") {
        *out = ordinal(content, language);
    } else if (interpret_as == "date") {
        *out = date(content, format, language);
    } else if (interpret_as == "telephone") {
        *out = telephone(content);
    } else {
        return false;
    }
    return true;
}
