// The speech API's request turned into a synthesis, and refusals in its words.
#include "server/openai_route.h"

#include <vector>

bool openai_speech_plan(const std::string& body, kelvomar_voice* const* voices, int count,
                        const OpenAiLimits& limits, AudioStreamRequest* out, OpenAiError* error) {
    OpenAiSpeech speech;
    if (!openai_speech_read(body, limits.max_input_bytes, &speech, error)) return false;
    std::vector<const char*> ids;
    for (int i = 0; i < count; ++i) ids.push_back(kelvomar_voice_id(voices[i]));
    const int voice = openai_voice_pick(speech.voice, ids.data(), count, error);
    if (voice < 0) return false;
    int format = KELVOMAR_FORMAT_WAV;
    std::string why;
    if (audio_stream_format(speech.response_format.c_str(), KELVOMAR_FORMAT_MP3, &format, &why) !=
        0) {
        error->status = 400;
        error->type = "invalid_request_error";
        error->param = "response_format";
        error->code = "unsupported_format";
        error->message = why;
        return false;
    }
    out->voice = voices[voice];
    out->text = speech.input;
    kelvomar_synth_params_default(&out->params);
    out->params.rate = speech.rate;
    out->format = format;
    out->max_seconds = limits.max_seconds;
    return true;
}

OpenAiError openai_error_for_status(int status, const std::string& message) {
    OpenAiError e;
    e.status = status;
    e.message = message;
    e.type = status >= 500 ? "server_error" : "invalid_request_error";
    switch (status) {
        case 411:
            e.code = "length_required";
            break;
        case 413:
            // The body is the text, all but a few bytes: clients read it as theirs.
            e.param = "input";
            e.code = "input_too_long";
            break;
        case 503:
            e.code = "overloaded";
            break;
        default:
            break;
    }
    return e;
}
