// "/speak": the options and text of a request, and the audio streamed back
// in chunks as the sentences are made.
#include "server/http_speech.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/pcm16.h"
#include "audio/wav_writer.h"
#include "base/c_number.h"
#include "log/log.h"
#include "server/http_parse.h"
#include "server/http_service.h"

namespace {

const char* const STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nTransfer-Encoding: chunked\r\n"
    "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n";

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

struct Stream {
    HttpExchange* exchange;
    int sample_rate;
    bool head_sent = false;
    bool cut = false;       // the exchange was cancelled: the client is gone
    bool too_long = false;  // the audio passed the cap
    long long samples = 0;
    long long max_samples;
    std::vector<unsigned char> bytes;
};

bool send(Stream& st) {
    return http_exchange_write(*st.exchange, st.bytes.data(), st.bytes.size());
}

// One chunk of the chunked encoding around payload bytes; the status line
// and the WAV header go first, with the first chunk.
void frame_chunk(Stream& st, const int16_t* samples, size_t count) {
    st.bytes.clear();
    size_t payload = 2 * count;
    if (!st.head_sent) {
        st.bytes.insert(st.bytes.end(), STREAM_HEAD, STREAM_HEAD + std::strlen(STREAM_HEAD));
        payload += WAV_HEADER_SIZE;
    }
    char size_line[32];
    const int k = std::snprintf(size_line, sizeof size_line, "%zx\r\n", payload);
    st.bytes.insert(st.bytes.end(), size_line, size_line + k);
    if (!st.head_sent) {
        unsigned char header[WAV_HEADER_SIZE];
        wav_fill_stream_header(header, st.sample_rate);
        st.bytes.insert(st.bytes.end(), header, header + WAV_HEADER_SIZE);
    }
    const size_t at = st.bytes.size();
    st.bytes.resize(at + 2 * count);
    pcm16_to_le_bytes(samples, count, st.bytes.data() + at);
    st.bytes.push_back('\r');
    st.bytes.push_back('\n');
}

extern "C" int on_sentence(const kelvomar_chunk* chunk, void* user) {
    Stream& st = *static_cast<Stream*>(user);
    if (st.samples + static_cast<long long>(chunk->sample_count) > st.max_samples) {
        st.too_long = true;
        return 1;
    }
    frame_chunk(st, chunk->samples, chunk->sample_count);
    st.head_sent = true;
    if (!send(st)) {
        st.cut = true;
        return 1;
    }
    st.samples += static_cast<long long>(chunk->sample_count);
    return 0;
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
                     double max_seconds) {
    Stream st;
    st.exchange = &x;
    st.sample_rate = kelvomar_voice_sample_rate(voice);
    if (st.sample_rate <= 0) {
        http_exchange_answer(x, 500, "text/plain", "TTS synthesis failed");
        return;
    }
    st.max_samples = static_cast<long long>(max_seconds * st.sample_rate);
    kelvomar_synth_params params = speech.params;
    if (!speech.speaker_name.empty()) params.speaker_name = speech.speaker_name.c_str();
    // The size, not the text: what a peer says stays out of the log.
    log_line(KELVOMAR_LOG_INFO, "[SPEAK] %llu bytes of text, rate=%s\n",
             static_cast<unsigned long long>(speech.text.size()),
             c_number_fixed(static_cast<double>(params.rate), 2).text);

    const int status =
        kelvomar_synthesize_stream(voice, speech.text.c_str(), &params, on_sentence, &st);
    if (st.too_long)
        log_line(KELVOMAR_LOG_WARNING, "[SPEAK] audio too long: the limit is %s seconds\n",
                 c_number_fixed(max_seconds, 0).text);
    if (st.head_sent && status != KELVOMAR_OK) {
        // The status line has gone: only an incomplete stream can tell the
        // client, which sees no last chunk.
        if (st.cut) log_line(KELVOMAR_LOG_WARNING, "[SPEAK] the client stopped taking the audio\n");
        http_exchange_end(x, false);
        return;
    }
    if (status == KELVOMAR_ERR_ARGUMENT || status == KELVOMAR_ERR_SPEAKER) {
        http_exchange_answer(x, 400, "text/plain",
                             std::string("Bad Request: ") + kelvomar_last_error());
        return;
    }
    if (status != KELVOMAR_OK) {
        http_exchange_answer(x, 500, "text/plain", "TTS synthesis failed");
        return;
    }
    // A text with nothing to speak is a WAV of no samples.
    if (!st.head_sent) {
        frame_chunk(st, nullptr, 0);
        st.head_sent = true;
        if (!send(st)) {
            http_exchange_end(x, false);
            return;
        }
    }
    static const unsigned char last_chunk[] = {'0', '\r', '\n', '\r', '\n'};
    http_exchange_end(x, http_exchange_write(x, last_chunk, sizeof last_chunk));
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
    r.work = [voice, speech, max_seconds](HttpExchange& x) {
        http_speech_run(x, voice, speech, max_seconds);
    };
    return r;
}
