// A stand-in espeak-ng.dll for the Windows tests: the four functions the
// engine resolves, with scripted IPA instead of a real phonemizer, plus two
// exports through which a test sees what the engine passed in.
//
// Script: the text is split into clauses after each ','. A clause whose words
// (lower-cased, punctuation dropped) are "hello world" gives the IPA
// "həlˈoʊ wˈɜːld" (what espeak-ng 1.51 gives for it in en-us); any other
// clause gives its lower-cased ASCII letters and spaces, so every request text
// yields phonemes the echo voice maps.
#include <cstring>
#include <string>

#define FAKE_API extern "C" __declspec(dllexport)

namespace {

std::string g_data_path;
bool g_data_path_null = true;
int g_clauses = 0;
std::string g_phonemes;

}  // namespace

FAKE_API int espeak_Initialize(int /*output*/, int /*buflength*/, const char* path,
                               int /*options*/) {
    g_data_path_null = path == nullptr;
    g_data_path = path ? path : "";
    g_clauses = 0;
    return 22050;  // espeak-ng answers with its sample rate
}

FAKE_API int espeak_SetVoiceByName(const char* name) {
    return name != nullptr && std::strcmp(name, "en-us") == 0 ? 0 : 1;
}

FAKE_API const char* espeak_TextToPhonemes(const void** text_ptr, int /*textmode*/,
                                           int /*phonememode*/) {
    const char* text = static_cast<const char*>(*text_ptr);
    const char* end = std::strchr(text, ',');
    std::string words;
    for (const char* p = text; *p != '\0' && p != end; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || c == ' ') words += c;
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    while (!words.empty() && words.front() == ' ') words.erase(0, 1);

    if (end == nullptr) {
        *text_ptr = nullptr;
    } else {
        ++end;
        while (*end == ' ') ++end;
        *text_ptr = end;
    }
    g_clauses++;
    g_phonemes =
        words == "hello world" ? "h\xC9\x99l\xCB\x88o\xCA\x8A w\xCB\x88\xC9\x9C\xCB\x90ld" : words;
    return g_phonemes.c_str();
}

// Built a second time without espeak_Terminate, as a library the engine
// must refuse.
#if !defined(FAKE_ESPEAK_WITHOUT_TERMINATE)
FAKE_API int espeak_Terminate() {
    return 0;
}
#endif

// The data path espeak_Initialize received ("(null)" for a null one).
FAKE_API const char* fake_espeak_data_path() {
    return g_data_path_null ? "(null)" : g_data_path.c_str();
}

// Clauses translated since espeak_Initialize.
FAKE_API int fake_espeak_clauses() {
    return g_clauses;
}
