// "/tts": the name check at once, the "[TTS]" line and the synthesis on a
// worker.
#include "server/http_tts.h"

#include <string>

#include "base/c_number.h"
#include "log/log.h"
#include "server/http_file_name.h"
#include "server/http_service.h"
#include "voice/speak_to_file.h"
#include "voice/tts_voice.h"

HttpReply http_tts_handle(const HttpCall& call) {
    const HttpTtsParams p = http_tts_params(call.request, call.parsed.query);
    // The path comes from the network: never let a peer write outside the
    // working directory or anything but a WAV file. Like every other request
    // error, this one is told only to the client.
    if (!http_file_name_allowed(p.file_name)) return http_reply(400, "Bad Request");
    const std::string text = p.text;
    const std::string file_name = p.file_name;
    const float asked_speed = p.speed;
    const int speaker = p.speaker;
    const double max_seconds = call.service.limits.max_audio_seconds;
    // tts_start_server's service speaks with the seven functions' voice (on
    // its one worker, as tts_to_file would); a host's own with its first.
    kelvomar_voice* voice =
        call.service.legacy ? tts_voice() : http_service_voice(call.service, "");
    const bool show_text = call.service.legacy || call.service.log_texts;
    HttpReply r;
    r.work = [voice, text, file_name, asked_speed, speaker, max_seconds,
              show_text](HttpExchange& x) {
        // The line shows what the peer sent, control characters escaped so
        // that no request can break or forge a line on the operator's
        // terminal; the text itself only where the operator asked for it.
        const std::string shown_file = log_escaped(file_name.c_str());
        if (show_text) {
            log_line(KELVOMAR_LOG_INFO, "[TTS] text=\"%s\" file=\"%s\" speed=%s speaker=%d\n",
                     log_escaped(text.c_str()).c_str(), shown_file.c_str(),
                     c_number_fixed(static_cast<double>(asked_speed), 2).text, speaker);
        } else {
            log_line(KELVOMAR_LOG_INFO,
                     "[TTS] %llu bytes of text, file=\"%s\" speed=%s speaker=%d\n",
                     static_cast<unsigned long long>(text.size()), shown_file.c_str(),
                     c_number_fixed(static_cast<double>(asked_speed), 2).text, speaker);
        }
        // inf and NaN fail the test too, and get the voice's own length scale.
        const float speed = asked_speed <= HTTP_MAX_LENGTH_SCALE ? asked_speed : 1.0f;
        SynthesisBounds bounds;
        bounds.max_seconds = max_seconds;
        bounds.confined_output = true;  // through no link, never in place
        if (voice_speak_to_file(voice, text.c_str(), file_name.c_str(), speed, speaker, bounds) !=
            0) {
            http_exchange_answer(x, 500, "text/plain", "TTS synthesis failed");
        } else {
            http_exchange_answer(x, 200, "text/plain", file_name);
        }
    };
    return r;
}
