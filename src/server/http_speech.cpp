// "/speak": the options and text of a request, and the audio streamed back
// in chunks as the sentences are made.
#include "server/http_speech.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/c_number.h"
#include "log/log.h"
#include "server/http_audio.h"
#include "server/http_parse.h"
#include "server/http_service.h"

namespace {

// Whether value is a decimal number: an optional minus, digits with at most
// one point among or after them (an integer: digits only). No exponent, no
// hex, no plus, no spaces: what the docs call a number.
bool decimal_text(const char* value, bool integer) {
    const char* p = value;
    if (*p == '-') ++p;
    int digits = 0;
    bool point = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        } else if (*p == '.' && !point && !integer) {
            point = true;
        } else {
            return false;
        }
    }
    return digits > 0;
}

// A whole parameter as a decimal number within [lo, hi], when it is there.
// False when it is there and is not one. The bounds are the library's float
// constants, so the value is compared as the float the library gets: the
// ends of each range are accepted.
bool number_param(const char* query, const char* name, float lo, float hi, float* out) {
    char value[HTTP_NUMBER_BYTES];
    if (!http_query_param(query, name, value, HTTP_NUMBER_BYTES - 1)) return true;
    if (!decimal_text(value, false)) return false;
    const CNumber<double> n = c_number_read_double(value);
    const float f = static_cast<float>(n.value);
    if (*n.end != '\0' || n.out_of_range || !std::isfinite(f) || f < lo || f > hi) return false;
    *out = f;
    return true;
}

// Whether a name from a peer holds control bytes, which must never reach a
// log line or a terminal.
bool has_control(const std::string& name) {
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Whether parameter name's value, as http_query_param decodes it, holds a
// NUL byte: a "%" escape of 0 ("%00", or two non-hex characters), which would
// end the text unseen.
bool decodes_to_nul(const char* query, const char* name) {
    const size_t n = std::strlen(name);
    const char* v = nullptr;
    for (const char* p = query; *p && v == nullptr;) {
        if (std::strncmp(p, name, n) == 0 && p[n] == '=') {
            v = p + n + 1;
        } else {
            p += std::strcspn(p, "&");
            if (*p == '&') p++;
        }
    }
    if (v == nullptr) return false;
    const char* end = v + std::strcspn(v, "&");
    while (v < end) {
        if (*v == '%' && v + 2 < end) {
            const char pair[3] = {v[1], v[2], '\0'};
            if ((c_number_read_uint64(pair, 16).value & 0xFF) == 0) return true;
            v += 3;
        } else {
            v++;
        }
    }
    return false;
}

// A refusal before the first sentence, in the route's plain text.
void refuse_plain(HttpExchange& x, int status, const std::string& message) {
    const char* what = status == 413 ? "Payload Too Large: " : status == 400 ? "Bad Request: " : "";
    http_exchange_answer(x, status, "text/plain", status == 500 ? message : what + message);
}

}  // namespace

int http_speech_read(const char* query, const std::string* body, size_t max_text_bytes,
                     HttpSpeech* out, const char** error) {
    kelvomar_synth_params& p = out->params;
    kelvomar_synth_params_default(&p);
    struct Option {
        const char* name;
        float lo, hi;
        float* field;
    };
    const Option options[] = {
        {"rate", KELVOMAR_RATE_MIN, KELVOMAR_RATE_MAX, &p.rate},
        {"volume", 0.0f, KELVOMAR_VOLUME_MAX, &p.volume},
        {"sentence_silence", 0.0f, KELVOMAR_SENTENCE_SILENCE_MAX, &p.sentence_silence},
        {"noise_scale", 0.0f, KELVOMAR_NOISE_MAX, &p.noise_scale},
        {"noise_w", 0.0f, KELVOMAR_NOISE_MAX, &p.noise_w},
    };
    for (const Option& o : options) {
        if (!number_param(query, o.name, o.lo, o.hi, o.field)) {
            *error = "Bad Request: an option is not a number in its range";
            return 400;
        }
    }
    char name[HTTP_FILE_NAME_BYTES];
    if (http_query_param(query, "format", name, HTTP_FILE_NAME_BYTES - 1)) {
        std::string why;
        if (audio_stream_format(name, KELVOMAR_FORMAT_WAV, &out->format, &why) != 0) {
            *error = "Bad Request: format is not one this service encodes";
            return 400;
        }
    }
    if (http_query_param(query, "voice", name, HTTP_FILE_NAME_BYTES - 1)) out->voice = name;
    if (http_query_param(query, "speaker", name, HTTP_FILE_NAME_BYTES - 1)) {
        const char c = name[0];
        if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
            // A number; a name that looks like one is asked for by speaker_name.
            const CNumber<double> n = c_number_read_double(name);
            if (!decimal_text(name, true) || n.value < -1.0 || n.value > 1e6) {
                *error = "Bad Request: speaker is not a speaker number or name";
                return 400;
            }
            p.speaker = static_cast<int>(n.value);
        } else if (c != '\0') {
            out->speaker_name = name;
        }
    }
    if (http_query_param(query, "speaker_name", name, HTTP_FILE_NAME_BYTES - 1))
        out->speaker_name = name;
    // ssml=1: the text is speech markup; ssml=0: plain text even when it
    // begins with "<speak"; absent: markup when it does.
    if (http_query_param(query, "ssml", name, HTTP_FILE_NAME_BYTES - 1)) {
        if (std::strcmp(name, "1") == 0) {
            p.ssml = 1;
        } else if (std::strcmp(name, "0") == 0) {
            p.ssml = -1;
        } else {
            *error = "Bad Request: ssml is not 0 or 1";
            return 400;
        }
    }
    if (has_control(out->voice) || has_control(out->speaker_name)) {
        *error = "Bad Request: a voice or speaker name holds a control character";
        return 400;
    }

    if (body != nullptr) {
        if (body->size() > max_text_bytes) {
            *error = "Payload Too Large";
            return 413;
        }
        out->text = *body;
    } else {
        // Decoded into a buffer as large as the whole request, so never cut.
        std::vector<char> text(HTTP_REQUEST_BYTES, '\0');
        if (!http_query_param(query, "text", text.data(), HTTP_REQUEST_BYTES - 1)) {
            *error = "Bad Request: no text";
            return 400;
        }
        if (decodes_to_nul(query, "text")) {
            *error = "Bad Request: the text holds a NUL byte";
            return 400;
        }
        out->text = text.data();
    }
    if (out->text.size() > max_text_bytes) {
        *error = "Payload Too Large";
        return 413;
    }
    // The library takes a C string: a NUL would end the text unseen.
    if (out->text.find('\0') != std::string::npos) {
        *error = "Bad Request: the text holds a NUL byte";
        return 400;
    }
    p.speaker_name = nullptr;  // set from speaker_name when the synthesis starts
    return 0;
}

void http_speech_run(HttpExchange& x, kelvomar_voice* voice, const HttpSpeech& speech,
                     double max_seconds, Metrics* metrics, const VoiceChoices& choices) {
    AudioStreamRequest request;
    request.voice = voice;
    request.choices = choices;
    request.text = speech.text;
    request.params = speech.params;
    request.format = speech.format;
    request.max_seconds = max_seconds;
    if (!speech.speaker_name.empty()) request.params.speaker_name = speech.speaker_name.c_str();
    // The size, not the text: what a peer says stays out of the log.
    log_line(KELVOMAR_LOG_INFO, "[SPEAK] %llu bytes of text, rate=%s\n",
             static_cast<unsigned long long>(speech.text.size()),
             c_number_fixed(static_cast<double>(request.params.rate), 2).text);
    http_audio_run(x, request, refuse_plain, metrics);
}

HttpReply http_speak_handle(const HttpCall& call) {
    HttpSpeech speech;
    const char* error = nullptr;
    const bool post = call.parsed.method == HTTP_POST;
    const int refused = http_speech_read(call.parsed.query, post ? &call.body : nullptr,
                                         call.service.limits.max_body_bytes, &speech, &error);
    if (refused != 0) return http_reply(refused, error);
    kelvomar_voice* voice = http_service_voice(call.service, speech.voice.c_str());
    if (voice == nullptr) return http_reply(404, "Not Found: no such voice");
    const double max_seconds = call.service.limits.max_audio_seconds;
    HttpReply r;
    r.content_type = kelvomar_format_mime_type(speech.format);
    Metrics* metrics = &call.service.metrics;
    const VoiceChoices choices{call.service.voices.data(),
                               static_cast<int>(call.service.voices.size())};
    r.work = [voice, speech, max_seconds, metrics, choices](HttpExchange& x) {
        http_speech_run(x, voice, speech, max_seconds, metrics, choices);
    };
    return r;
}
