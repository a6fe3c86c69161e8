// A synthesis's encoded bytes framed as HTTP chunks into an exchange.
#include "server/http_audio.h"

#include <cstdio>

#include "base/c_number.h"
#include "log/log.h"

namespace {

// Lives on http_audio_run's stack and reaches both callbacks as their user pointer, so it must
// outlive the audio_stream_speak call that runs them.
struct Framing {
    HttpExchange* exchange;
    int format;
    bool head_sent = false;
    std::string payload;  // the sentence's bytes so far
    std::string frame;
};

extern "C" int collect(const void* bytes, size_t count, void* user) {
    // Never refuses: bytes only pile up here, and a client that has gone is noticed at the next
    // flush.
    static_cast<Framing*>(user)->payload.append(static_cast<const char*>(bytes), count);
    return 0;
}

// One chunk per sentence; the header block goes first, with the first.
extern "C" int send_chunk(void* user) {
    Framing& f = *static_cast<Framing*>(user);
    // A chunk of size zero would end the chunked body early, so a flush with no bytes writes
    // nothing and only checks for cancellation.
    if (f.payload.empty()) return http_exchange_cancelled(*f.exchange) ? 1 : 0;
    f.frame.clear();
    if (!f.head_sent) f.frame = http_audio_head(f.format);
    http_chunk_append(f.frame, f.payload);
    f.payload.clear();
    // Set before the write's outcome is known: after a failed write http_audio_run must end the
    // exchange, not try a second status line.
    f.head_sent = true;
    return http_exchange_write(*f.exchange, f.frame.data(), f.frame.size()) ? 0 : 1;
}

}  // namespace

std::string http_audio_head(int format) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + kelvomar_format_mime_type(format) +
           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
           "Access-Control-Allow-Origin: *\r\n\r\n";
}

void http_chunk_append(std::string& frame, const std::string& payload) {
    char size_line[32];
    // The size is in hexadecimal and leaves out both CRLFs: 48000 payload bytes give "bb80".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", payload.size());
    frame += size_line;
    frame += payload;
    frame += "\r\n";
}

void http_audio_account(const AudioStreamRequest& request, const AudioStreamResult& r,
                        Metrics* metrics) {
    const int rate = kelvomar_voice_sample_rate(request.voice);
    // A stream cut short still counts for the samples it encoded: 72000 at a rate of 24000 add 3
    // seconds. The rate check keeps the division from a zero.
    if (metrics != nullptr && rate > 0)
        metrics_record_audio(*metrics, static_cast<double>(r.samples) / rate);
    if (r.too_long)
        log_line(KELVOMAR_LOG_WARNING, "[SPEAK] audio too long: the limit is %s seconds\n",
                 c_number_fixed(request.max_seconds, 0).text);
}

void http_audio_refuse_failure(HttpExchange& x, const AudioStreamRequest& request,
                               const AudioStreamResult& r, HttpAudioRefuse refuse) {
    // The two flags are tested before the status, since a stop by sink or cap arrives as a
    // cancellation and would otherwise fall through to the 500.
    if (r.sink_refused) {
        http_exchange_end(x, false);  // gone before the first byte
    } else if (r.too_long) {
        refuse(x, 413,
               std::string("the audio would pass the limit of ") +
                   c_number_fixed(request.max_seconds, 0).text + " seconds");
    } else if (r.status == KELVOMAR_ERR_ARGUMENT || r.status == KELVOMAR_ERR_SPEAKER ||
               r.status == KELVOMAR_ERR_MARKUP) {
        // The caller's own mistakes; a markup one names its line and column.
        refuse(x, 400, kelvomar_last_error());
    } else {
        refuse(x, 500, "TTS synthesis failed");
    }
}

AudioStreamResult http_audio_run(HttpExchange& x, const AudioStreamRequest& request,
                                 HttpAudioRefuse refuse, Metrics* metrics) {
    Framing f;
    f.exchange = &x;
    f.format = request.format;
    // Returns after the encoder's closing bytes have been flushed too, so on success just the last
    // chunk remains to be sent.
    const AudioStreamResult r = audio_stream_speak(request, AudioSink{collect, send_chunk, &f});
    http_audio_account(request, r, metrics);
    if (f.head_sent && r.status != KELVOMAR_OK) {
        // The status line has gone: only an incomplete stream can tell the
        // client, which sees no last chunk.
        if (r.sink_refused)
            log_line(KELVOMAR_LOG_WARNING, "[SPEAK] the client stopped taking the audio\n");
        http_exchange_end(x, false);
    } else if (r.status == KELVOMAR_OK) {
        static const char last_chunk[] = "0\r\n\r\n";
        // The literal's terminating NUL is left out, so 5 bytes go. If they are refused, the
        // exchange is ended as incomplete.
        const bool sent = http_exchange_write(x, last_chunk, sizeof last_chunk - 1);
        http_exchange_end(x, sent);
    } else {
        http_audio_refuse_failure(x, request, r, refuse);
    }
    return r;
}
