// The speech API's event stream and JSON answer, built from a synthesis's
// encoded bytes and its chunks' events.
#include "server/openai_timed.h"

#include "base/base64.h"
#include "base/c_number.h"
#include "log/log.h"
#include "server/json_write.h"
#include "server/openai_speech.h"
#include "server/speech_timings.h"

namespace {

// One synthesis becomes either a stream of events or a single JSON object. Both runners give
// audio_stream_speak a sink that points at a Timed, where timed_collect gathers the encoded bytes
// and timed_events the timings. In the event runner timed_delta empties both into a frame and
// writes it; the JSON runner has no such callback, so both grow until the speech is complete. What
// a failure looks like depends on whether the HTTP head has gone out: before that it is a refusal
// with its own status, afterwards an event.
constexpr const char* EVENT_DELTA = "speech.audio.delta";
constexpr const char* EVENT_DONE = "speech.audio.done";

// State shared by the sink's callbacks during one run. It lives on the runner's stack and only
// borrows the exchange and the request.
struct Timed {
    HttpExchange* exchange = nullptr;
    const AudioStreamRequest* request = nullptr;
    bool phonemes = false;
    // Set once the head is in a frame, even if writing that frame then fails: from there on no
    // other status can be sent.
    bool head_sent = false;
    std::string payload;    // the encoded bytes not yet sent (events) or all of them (JSON)
    SpeechTimings pending;  // the events: of the sentence being sent, or all
    std::string frame;
};

// Never asks to stop; in the event runner that is left to timed_delta.
extern "C" int timed_collect(const void* bytes, size_t count, void* user) {
    static_cast<Timed*>(user)->payload.append(static_cast<const char*>(bytes), count);
    return 0;
}

extern "C" void timed_events(const kelvomar_chunk* chunk, void* user) {
    Timed& t = *static_cast<Timed*>(user);
    speech_timings_add(&t.pending, *chunk, t.request->text);
}

// One event: its name line and its data, the JSON object on one line.
void append_event(std::string& frame, const char* name, const std::string& data) {
    // The blank line ends the event, and a line break inside data would split it. Each event is
    // also wrapped as one HTTP chunk, as the head announces.
    std::string event = "event: ";
    event += name;
    event += "\ndata: " + data + "\n\n";
    http_chunk_append(frame, event);
}

std::string head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
           "Transfer-Encoding: chunked\r\nConnection: close\r\n"
           "Access-Control-Allow-Origin: *\r\n\r\n";
}

// Sends the sentence's bytes and words as one delta event.
extern "C" int timed_delta(void* user) {
    Timed& t = *static_cast<Timed*>(user);
    // With nothing to send, a client that has gone must still stop the synthesis. Timings without
    // bytes do go out, with an empty "audio".
    if (t.payload.empty() && t.pending.words.empty() && t.pending.phonemes.empty())
        return http_exchange_cancelled(*t.exchange) ? 1 : 0;
    std::string data = "{";
    json_member_string(data, "type", EVENT_DELTA);
    std::string audio = "\"";
    // Every event is encoded on its own, so a client must decode each one and join the bytes, not
    // the base64 texts.
    base64_append(audio, t.payload.data(), t.payload.size());
    json_member_raw(data, "audio", audio + "\"");
    json_member_raw(data, "words", speech_timings_array(t.pending.words));
    if (t.phonemes) json_member_raw(data, "phonemes", speech_timings_array(t.pending.phonemes));
    t.frame = t.head_sent ? "" : head();
    append_event(t.frame, EVENT_DELTA, data + "}");
    t.payload.clear();
    t.pending = SpeechTimings();
    t.head_sent = true;
    return http_exchange_write(*t.exchange, t.frame.data(), t.frame.size()) ? 0 : 1;
}

// Taken from the samples the run reports, not from the encoded size: 44100 samples at 22050 Hz
// last 2 seconds.
std::string seconds_of(const AudioStreamResult& r, const AudioStreamRequest& request) {
    return speech_timings_seconds(static_cast<uint64_t>(r.samples),
                                  kelvomar_voice_sample_rate(request.voice));
}

}  // namespace

AudioStreamResult openai_events_run(HttpExchange& x, const AudioStreamRequest& request,
                                    HttpAudioRefuse refuse, Metrics* metrics) {
    Timed t;
    t.exchange = &x;
    t.request = &request;
    t.phonemes = (request.params.timings & KELVOMAR_TIMINGS_PHONEMES) != 0;
    AudioSink sink{timed_collect, timed_delta, &t};
    sink.chunk = timed_events;
    const AudioStreamResult r = audio_stream_speak(request, sink);
    // Comes before the branches so that failed runs are accounted for too.
    http_audio_account(request, r, metrics);
    if (!t.head_sent && r.status != KELVOMAR_OK) {
        http_audio_refuse_failure(x, request, r, refuse);
        return r;
    }
    // Tested before the closing event is built, since this client takes no more data.
    if (r.sink_refused) {
        log_line(KELVOMAR_LOG_WARNING, "[SPEAK] the client stopped taking the audio\n");
        http_exchange_end(x, false);
        return r;
    }
    // The head can still be unsent after a success in which no delta had anything to carry.
    t.frame = t.head_sent ? "" : head();
    if (r.status == KELVOMAR_OK) {
        std::string data = "{";
        json_member_string(data, "type", EVENT_DONE);
        json_member_raw(data, "duration", seconds_of(r, request));
        append_event(t.frame, EVENT_DONE, data + "}");
    } else {
        // The status line has gone: the error is an event of its own, which
        // the clients raise as the API's error.
        const int status = r.too_long ? 413 : 500;
        const std::string why = r.too_long
                                    ? std::string("the audio would pass the limit of ") +
                                          c_number_fixed(request.max_seconds, 0).text + " seconds"
                                    : "TTS synthesis failed";
        // The HTTP status stays 200; 413 or 500 only shapes the error object. 413 names param
        // "input" and code "input_too_long", 500 gives type "server_error" and no code.
        append_event(t.frame, "error", openai_error_json(openai_error_for_status(status, why)));
    }
    // The zero-length chunk ends the chunked body and leaves in the same write as the last event.
    t.frame += "0\r\n\r\n";
    http_exchange_end(x, http_exchange_write(x, t.frame.data(), t.frame.size()));
    return r;
}

AudioStreamResult openai_json_run(HttpExchange& x, const AudioStreamRequest& request,
                                  HttpAudioRefuse refuse, Metrics* metrics) {
    Timed t;
    t.exchange = &x;
    t.request = &request;
    // Without a delta callback nothing is written during the speech, so any failure can still be
    // answered with a proper status.
    AudioSink sink{timed_collect, nullptr, &t};
    sink.chunk = timed_events;
    const AudioStreamResult r = audio_stream_speak(request, sink);
    http_audio_account(request, r, metrics);
    if (r.status != KELVOMAR_OK) {
        http_audio_refuse_failure(x, request, r, refuse);
        return r;
    }
    std::string body = "{";
    std::string audio = "\"";
    // The audio is held twice here, the second time a third larger: 3 MB of bytes make 4 MB of
    // base64.
    base64_append(audio, t.payload.data(), t.payload.size());
    json_member_raw(body, "audio", audio + "\"");
    json_member_string(body, "format", kelvomar_format_name(request.format));
    json_member_string(body, "content_type", kelvomar_format_mime_type(request.format));
    json_member_raw(body, "sample_rate", std::to_string(kelvomar_voice_sample_rate(request.voice)));
    json_member_raw(body, "duration", seconds_of(r, request));
    json_member_raw(body, "words", speech_timings_array(t.pending.words));
    json_member_raw(body, "phonemes", speech_timings_array(t.pending.phonemes));
    json_member_raw(body, "sentences", speech_timings_array(t.pending.sentences));
    http_exchange_answer(x, 200, "application/json", body + "}");
    return r;
}
