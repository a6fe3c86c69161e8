// "/tts": the name check at once, the "[TTS]" line and the synthesis on a
// worker.
#include "server/http_tts.h"

#include <string>
#include <vector>

#include "api/tts_voice.h"
#include "base/c_number.h"
#include "log/log.h"
#include "server/http_file_name.h"
#include "server/http_service.h"
#include "voice/speak_to_file.h"

namespace {

// Every byte of a value may take four characters escaped ("\x1b").
constexpr int HTTP_LOG_VALUE_BYTES = 4 * (HTTP_TEXT_BYTES - 1) + 1;

// Copies value into out (HTTP_LOG_VALUE_BYTES) with the bytes below 0x20 and
// 0x7F escaped: "\n", "\r", "\t", else "\xHH".
void log_escape(const char* value, char* out) {
    static const char hex[] = "0123456789abcdef";
    for (; *value; ++value) {
        const unsigned char c = static_cast<unsigned char>(*value);
        if (c >= 0x20 && c != 0x7F) {
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        if (c == '\n' || c == '\r' || c == '\t') {
            *out++ = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
        } else {
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xF];
        }
    }
    *out = '\0';
}

}  // namespace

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
        std::vector<char> shown_text(HTTP_LOG_VALUE_BYTES);
        std::vector<char> shown_file(HTTP_LOG_VALUE_BYTES);
        log_escape(text.c_str(), shown_text.data());
        log_escape(file_name.c_str(), shown_file.data());
        if (show_text) {
            log_line(KELVOMAR_LOG_INFO, "[TTS] text=\"%s\" file=\"%s\" speed=%s speaker=%d\n",
                     shown_text.data(), shown_file.data(),
                     c_number_fixed(static_cast<double>(asked_speed), 2).text, speaker);
        } else {
            log_line(KELVOMAR_LOG_INFO,
                     "[TTS] %llu bytes of text, file=\"%s\" speed=%s speaker=%d\n",
                     static_cast<unsigned long long>(text.size()), shown_file.data(),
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
