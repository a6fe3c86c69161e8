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
#include "server/http_connection.h"
#include "server/http_parse.h"
#include "server/http_request.h"

namespace {

// Beyond the audio's own duration, how long the stream may wait in all for a
// client to take its bytes: one that reads at the pace of playback is served,
// one that stalls the service is not.
constexpr int HTTP_SPEAK_SEND_SLACK_MS = 30000;
constexpr int HTTP_SPEAK_SEND_RETRY_MS = 100;

const char* const STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nTransfer-Encoding: chunked\r\n"
    "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n";

// A whole parameter as a finite number within [lo, hi], when it is there.
// False when it is there and is not one.
bool number_param(const char* query, const char* name, float lo, float hi, float* out) {
    char value[HTTP_NUMBER_BYTES];
    if (!http_query_param(query, name, value, HTTP_NUMBER_BYTES - 1)) return true;
    if (value[0] == '\0' || std::strchr(" \t\n\v\f\r", value[0]) != nullptr) return false;
    const CNumber<double> n = c_number_read_double(value);
    if (*n.end != '\0' || n.out_of_range || !std::isfinite(n.value) || n.value < lo || n.value > hi)
        return false;
    *out = static_cast<float>(n.value);
    return true;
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
    NetSocket socket;
    int sample_rate;
    bool head_sent = false;
    bool cut = false;       // a send failed or waited too long
    bool too_long = false;  // the audio passed the cap
    long long samples = 0;
    long long max_samples;
    long long waited_ms = 0;
    std::vector<unsigned char> bytes;
};

// Sends all of data, waiting for the socket while it is full. A client that
// keeps taking bytes is served however slowly it drains; the stream ends when
// no byte was accepted for HTTP_CONNECTION_WAIT_MS, or when the waits pass
// the audio sent so far plus HTTP_SPEAK_SEND_SLACK_MS in all. The socket
// reports writable only once much of its buffer drained, so the send is
// retried every HTTP_SPEAK_SEND_RETRY_MS to see the smaller progress too.
bool send_bounded(Stream& st, const unsigned char* data, size_t n) {
    HttpClock::time_point progress = HttpClock::now();
    while (n > 0) {
        const int piece = n > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(n);
        const int sent = net_send(st.socket, reinterpret_cast<const char*>(data), piece);
        if (sent > 0) {
            data += sent;
            n -= static_cast<size_t>(sent);
            progress = HttpClock::now();
            continue;
        }
        if (sent != NET_WOULD_BLOCK) return false;
        const long long budget =
            HTTP_SPEAK_SEND_SLACK_MS + st.samples * 1000 / st.sample_rate - st.waited_ms;
        const long long stalled =
            std::chrono::duration_cast<std::chrono::milliseconds>(HttpClock::now() - progress)
                .count();
        const long long left = std::min(budget, HTTP_CONNECTION_WAIT_MS - stalled);
        if (left <= 0) return false;
        const int wait = static_cast<int>(std::min<long long>(left, HTTP_SPEAK_SEND_RETRY_MS));
        NetPollEntry e{st.socket, false, true, false, false, false};
        const HttpClock::time_point before = HttpClock::now();
        const int ready = net_poll(&e, 1, wait);
        st.waited_ms +=
            std::chrono::duration_cast<std::chrono::milliseconds>(HttpClock::now() - before)
                .count();
        if (ready < 0) return false;
    }
    return true;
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
    if (!send_bounded(st, st.bytes.data(), st.bytes.size())) {
        st.cut = true;
        return 1;
    }
    st.samples += static_cast<long long>(chunk->sample_count);
    return 0;
}

}  // namespace

int http_speech_read(const char* query, const std::string* body, HttpSpeech* out,
                     const char** error) {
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
    char speaker[HTTP_FILE_NAME_BYTES];
    if (http_query_param(query, "speaker", speaker, HTTP_FILE_NAME_BYTES - 1)) {
        const char c = speaker[0];
        if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
            float n = 0.0f;
            if (!number_param(query, "speaker", -1.0f, 1e6f, &n) || n != std::floor(n)) {
                *error = "Bad Request: speaker is not a speaker number or name";
                return 400;
            }
            p.speaker = static_cast<int>(n);
        } else if (c != '\0') {
            out->speaker_name = speaker;
        }
    }

    if (body != nullptr) {
        if (body->size() > static_cast<size_t>(HTTP_SPEAK_TEXT_BYTES)) {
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
    if (out->text.size() > static_cast<size_t>(HTTP_SPEAK_TEXT_BYTES)) {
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

HttpSpeechResult http_speech_stream(NetSocket s, kelvomar_voice* voice, const HttpSpeech& speech) {
    Stream st;
    st.socket = s;
    st.sample_rate = kelvomar_voice_sample_rate(voice);
    if (st.sample_rate <= 0) return HttpSpeechResult{500, "TTS synthesis failed", 0};
    st.max_samples = static_cast<long long>(HTTP_MAX_AUDIO_SECONDS * st.sample_rate);
    kelvomar_synth_params params = speech.params;
    if (!speech.speaker_name.empty()) params.speaker_name = speech.speaker_name.c_str();
    // The size, not the text: what a peer says stays out of the log.
    log_line(KELVOMAR_LOG_INFO, "[SPEAK] %llu bytes of text, rate=%s\n",
             static_cast<unsigned long long>(speech.text.size()),
             c_number_fixed(static_cast<double>(params.rate), 2).text);

    const int status =
        kelvomar_synthesize_stream(voice, speech.text.c_str(), &params, on_sentence, &st);
    HttpSpeechResult result{0, std::string(), st.samples};
    if (st.too_long)
        log_line(KELVOMAR_LOG_WARNING, "[SPEAK] audio too long: the limit is %s seconds\n",
                 c_number_fixed(HTTP_MAX_AUDIO_SECONDS, 0).text);
    if (st.head_sent && status != KELVOMAR_OK) {
        // The status line has gone: only an incomplete stream can tell the
        // client, which sees no last chunk.
        if (st.cut) log_line(KELVOMAR_LOG_WARNING, "[SPEAK] the client stopped taking the audio\n");
        result.status = -1;
        return result;
    }
    if (status == KELVOMAR_ERR_ARGUMENT || status == KELVOMAR_ERR_SPEAKER) {
        result.status = 400;
        result.body = std::string("Bad Request: ") + kelvomar_last_error();
        return result;
    }
    if (status != KELVOMAR_OK) {
        result.status = 500;
        result.body = "TTS synthesis failed";
        return result;
    }
    // A text with nothing to speak is a WAV of no samples.
    if (!st.head_sent) {
        frame_chunk(st, nullptr, 0);
        st.head_sent = true;
        if (!send_bounded(st, st.bytes.data(), st.bytes.size())) {
            result.status = -1;
            return result;
        }
    }
    static const unsigned char last_chunk[] = {'0', '\r', '\n', '\r', '\n'};
    if (!send_bounded(st, last_chunk, sizeof last_chunk)) result.status = -1;
    return result;
}
