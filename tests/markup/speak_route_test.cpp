// The /speak route's ssml parameter: markup asked for, refused, or left to
// the text's own "<speak".
#include <string>

#include <gtest/gtest.h>

#include "server/http_speech.h"

namespace {

// Passes each query straight to http_speech_read, without a socket, then checks the parsed ssml
// value on success or the error text on refusal.
TEST(SpeakRoute, SsmlParameterSetsTheCallsMarkup) {
    const struct {
        const char* query;
        int status;
        // Explicit ssml=0 gives -1, distinct from 0 for an absent parameter; not compared in 400
        // rows.
        int ssml;
    } cases[] = {
        {"text=%3Cspeak%3EHi%3C%2Fspeak%3E&ssml=1", 0, 1},
        {"text=%3Cspeak%3EHi%3C%2Fspeak%3E&ssml=0", 0, -1},
        {"text=%3Cspeak%3EHi%3C%2Fspeak%3E", 0, 0},
        {"text=Hi&ssml=yes", 400, 0},
        {"text=Hi&ssml=", 400, 0},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so no earlier row's ssml can carry over.
        HttpSpeech speech;
        const char* error = nullptr;
        EXPECT_EQ(http_speech_read(c.query, nullptr, 16384, &speech, &error), c.status) << c.query;
        if (c.status == 0) {
            EXPECT_EQ(speech.params.ssml, c.ssml) << c.query;
        } else {
            EXPECT_STREQ(error, "Bad Request: ssml is not 0 or 1") << c.query;
        }
    }
}

}  // namespace
