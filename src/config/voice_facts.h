// The facts of a voice configuration beyond what synthesis needs: the
// speakers, the language and the voice's lexicon file.
#pragma once

#include <string>
#include <vector>

struct VoiceFacts {
    int num_speakers = 0;               // "num_speakers", 0 when absent
    std::vector<std::string> speakers;  // index: speaker number; "" where unnamed
    std::string language;               // "language" -> "code", "" when absent
    std::string lexicon;                // "lexicon": the voice's lexicon file's
                                        // name, "" when absent, empty or not
                                        // a string
};

// Reads the facts from the JSON text of a voice configuration. Lenient as the
// configuration reader: a malformed part ends the reading and keeps what came
// before. Speaker numbers outside 0..MAX_SPEAKERS-1 are ignored.
VoiceFacts voice_facts_parse(const char* text);

constexpr int MAX_SPEAKERS = 4096;
