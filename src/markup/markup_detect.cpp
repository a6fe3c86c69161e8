// Whether a text asks to be read as markup by itself.
#include <cstring>

#include "markup/markup.h"

// Steps over an optional byte-order mark, white space and an XML declaration, then compares the
// next bytes with the speak tag, without checking the rest of the document.
bool markup_detect(const char* text, size_t length) {
    size_t i = 0;
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;
    auto skip_space = [&] {
        while (i < length &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skip_space();
    if (length - i >= 5 && std::memcmp(text + i, "<?xml", 5) == 0) {
        const char* end = static_cast<const char*>(std::memchr(text + i, '>', length - i));
        if (end == nullptr) return false;
        i = static_cast<size_t>(end - text) + 1;
        skip_space();
    }
    if (length - i < 6 || std::memcmp(text + i, "<speak", 6) != 0) return false;
    // The next byte must end the name, so "<speaker>" is not taken; text that stops right after
    // "<speak" is.
    return length - i == 6 || text[i + 6] == '>' || text[i + 6] == ' ' || text[i + 6] == '\t' ||
           text[i + 6] == '\n' || text[i + 6] == '\r' || text[i + 6] == '/';
}
