// The speech API's request turned into a synthesis, and refusals in its words.
#include "server/openai_route.h"

#include <vector>

#include "base/c_number.h"
#include "log/log.h"
#include "server/http_audio.h"
#include "server/http_service.h"
#include "server/openai_timed.h"
#include "server/speech_timings.h"

namespace {

// Speech is handled in two stages. openai_speech_plan checks the body and fills an
// AudioStreamRequest; openai_speech_handle then returns a reply whose work callback does the
// synthesis once it is given an exchange. An error found while planning becomes an ordinary reply
// through openai_error_reply, but the work has no reply left to return, so its runners get
// refuse_json to write the same JSON shape to the exchange. The voice and model lists are built at
// once from the service's voices.
void refuse_json(HttpExchange& x, int status, const std::string& message) {
    const OpenAiError e = openai_error_for_status(status, message);
    http_exchange_answer(x, status, "application/json", openai_error_json(e));
}

HttpReply json_reply(std::string body) {
    HttpReply r;
    r.status = 200;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

}  // namespace

bool openai_speech_plan(const std::string& body, kelvomar_voice* const* voices, int count,
                        const OpenAiLimits& limits, AudioStreamRequest* out, OpenAiError* error,
                        OpenAiAnswer* answer) {
    OpenAiSpeech speech;
    if (!openai_speech_read(body, limits.max_input_bytes, &speech, error)) return false;
    std::vector<const char*> ids;
    // The index picked from ids is used on voices below, so both must keep the same order.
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
    // Nothing is written to *out or *answer before this point: a false return leaves both as the
    // caller had them.
    out->voice = voices[voice];
    out->choices = VoiceChoices{voices, count};
    out->text = speech.input;
    kelvomar_synth_params_default(&out->params);
    out->params.rate = speech.rate;
    out->params.ssml = speech.ssml;
    out->format = format;
    out->max_seconds = limits.max_seconds;
    // Events win when a request asks for both. timestamps still reaches speech_timings_flags
    // below, so it can add detail to the events.
    const OpenAiAnswer how = speech.sse          ? OPENAI_ANSWER_EVENTS
                             : speech.timestamps ? OPENAI_ANSWER_JSON
                                                 : OPENAI_ANSWER_AUDIO;
    // Only the answers that carry timings pay for them.
    if (how != OPENAI_ANSWER_AUDIO) out->params.timings = speech_timings_flags(speech.timestamps);
    if (answer != nullptr) *answer = how;
    return true;
}

HttpReply openai_error_reply(const OpenAiError& error) {
    HttpReply r;
    r.status = error.status;
    r.content_type = "application/json";
    r.body = openai_error_json(error);
    return r;
}

HttpReply openai_refuse(int status) {
    // Only the sentence is chosen here; type, param and code come from openai_error_for_status. A
    // 503 gives "server_error" with code "overloaded", while a 400 falls to the last wording and
    // has no code.
    const char* why = status == 411   ? "the request needs a Content-Length"
                      : status == 413 ? "the request body is larger than this service takes"
                      : status == 408 ? "the request body did not come in time"
                      : status == 503 ? "every worker is busy and the queue is full: try again"
                                      : "the request body is incomplete or malformed";
    return openai_error_reply(openai_error_for_status(status, why));
}

HttpReply openai_speech_handle(const HttpCall& call) {
    HttpService& service = call.service;
    // The service's body limit is reused as the limit on the decoded text.
    const OpenAiLimits limits{service.limits.max_body_bytes, service.limits.max_audio_seconds};
    AudioStreamRequest request;
    OpenAiError error;
    OpenAiAnswer answer = OPENAI_ANSWER_AUDIO;
    if (!openai_speech_plan(call.body, service.voices.data(),
                            static_cast<int>(service.voices.size()), limits, &request, &error,
                            &answer))
        return openai_error_reply(error);
    HttpReply r;
    // The work runs after this function has returned, so request and answer are captured by value.
    // The service is captured by reference and must outlive every reply that holds such work.
    r.work = [&service, request, answer](HttpExchange& x) {
        // The size, not the text: what a peer says stays out of the log.
        log_line(KELVOMAR_LOG_INFO, "[SPEECH] %llu bytes of text, voice=%s, format=%s, rate=%s\n",
                 static_cast<unsigned long long>(request.text.size()),
                 kelvomar_voice_id(request.voice), kelvomar_format_name(request.format),
                 c_number_fixed(static_cast<double>(request.params.rate), 2).text);
        if (answer == OPENAI_ANSWER_EVENTS)
            openai_events_run(x, request, refuse_json, &service.metrics);
        else if (answer == OPENAI_ANSWER_JSON)
            openai_json_run(x, request, refuse_json, &service.metrics);
        else
            http_audio_run(x, request, refuse_json, &service.metrics);
    };
    return r;
}

HttpReply openai_voices_handle(const HttpCall& call) {
    // A reference, so listing the voices copies no vector; the handles stay the service's.
    const std::vector<kelvomar_voice*>& v = call.service.voices;
    return json_reply(openai_voices_json(v.data(), static_cast<int>(v.size())));
}

HttpReply openai_models_handle(const HttpCall& call) {
    const std::vector<kelvomar_voice*>& v = call.service.voices;
    return json_reply(openai_models_json(v.data(), static_cast<int>(v.size())));
}
