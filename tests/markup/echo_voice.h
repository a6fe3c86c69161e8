// The echo model as the markup tests read it: a voice loaded from the
// fixtures, and a stream's samples back as model runs (IDs as phoneme text)
// and the silences between them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "config/voice_config.h"
#include "kelvomar.h"
#include "voice_test_util.h"

inline kelvomar_voice* echo_voice_load(const char* name = "echo") {
    kelvomar_voice_params p;
    kelvomar_voice_params_default(&p);
    p.espeak_data_path = ESPEAK_DATA;
    kelvomar_voice* voice = nullptr;
    const std::string model = fixture_model(name);
    EXPECT_EQ(kelvomar_voice_load(model.c_str(), &p, &voice), KELVOMAR_OK) << kelvomar_last_error();
    return voice;
}

// One piece of an echo stream: a model run (its IDs and its length scale
// times 1000) or a run of zero samples.
struct EchoPiece {
    bool silence = false;
    size_t samples = 0;  // of the silence
    std::vector<int64_t> ids;
    int length_scale_k = 0;
};

// The pieces of samples: each run begins with 32767 and its ID count, then
// the IDs and the three scales times 1000.
inline std::vector<EchoPiece> echo_pieces(const std::vector<int16_t>& s) {
    std::vector<EchoPiece> out;
    size_t pos = 0;
    while (pos < s.size()) {
        if (s[pos] == 32767 && pos + 1 < s.size()) {
            const size_t n = static_cast<size_t>(s[pos + 1]);
            EchoPiece run;
            run.ids.assign(s.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                           s.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n));
            run.length_scale_k = s[pos + 3 + n];
            out.push_back(run);
            pos += 5 + n;
        } else if (s[pos] == 0) {
            size_t end = pos;
            while (end < s.size() && s[end] == 0) ++end;
            EchoPiece gap;
            gap.silence = true;
            gap.samples = end - pos;
            out.push_back(gap);
            pos = end;
        } else {
            ADD_FAILURE() << "sample " << pos << " is " << s[pos] << ", neither a run nor silence";
            break;
        }
    }
    return out;
}

// IDs back as phoneme text, without the framing symbols and the pads.
inline std::string echo_phonemes(const std::vector<int64_t>& ids, const VoiceConfig& config) {
    std::map<int64_t, int32_t> symbol;
    for (int i = 0; i < config.phoneme_id_map_count; ++i)
        symbol[config.phoneme_id_map[i].ids[0]] = config.phoneme_id_map[i].codepoint;
    std::string out;
    for (int64_t id : ids) {
        const auto it = symbol.find(id);
        if (it == symbol.end()) {
            out += "<?>";
            continue;
        }
        const int32_t c = it->second;
        if (c == '^' || c == '_' || c == '$') continue;
        utf8_append(&out, c);
    }
    return out;
}
