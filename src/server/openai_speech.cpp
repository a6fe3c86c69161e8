// The common speech API's JSON: a speech request read with the configuration
// reader's scanner, and the answers written with json_write.
#include "server/openai_speech.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/c_number.h"
#include "config/json_scan.h"
#include "server/json_write.h"

namespace {

// Longer member names are cut to this and so match none of ours.
constexpr int OPENAI_KEY_BYTES = 32;

void fail(OpenAiError* e, int status, const char* param, const char* code, std::string message) {
    e->status = status;
    e->type = "invalid_request_error";
    e->param = param;
    e->code = code;
    e->message = std::move(message);
}

bool malformed(OpenAiError* e) {
    fail(e, 400, nullptr, "invalid_json", "the body is not a JSON object");
    return false;
}

bool is_null(const char* pos) {
    return std::strncmp(pos, "null", 4) == 0 &&
           (pos[4] == '\0' || std::strchr(" \t\r\n,}", pos[4]) != nullptr);
}

// The scanner writes each "\u" escape on its own, so an escaped surrogate
// pair comes out as two three-byte halves: joined here into the one
// four-byte character clients meant (Python's json escapes every emoji).
void join_surrogates(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        if (i + 6 <= s.size() && b(0) == 0xED && (b(1) & 0xF0) == 0xA0 && b(3) == 0xED &&
            (b(4) & 0xF0) == 0xB0) {
            const unsigned hi = ((b(1) & 0x0Fu) << 6) | (b(2) & 0x3Fu);
            const unsigned lo = ((b(4) & 0x0Fu) << 6) | (b(5) & 0x3Fu);
            const unsigned cp = 0x10000u + (hi << 10) + lo;
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += 6;
        } else {
            out += s[i++];
        }
    }
    s.swap(out);
}

// Reads the string value at pos into *out. Null when it is not a string;
// *has_nul when it decodes to a NUL byte ("\u0000"), which a C string would
// end at.
const char* read_string(const char* pos, std::string* out, bool* has_nul) {
    if (*pos != '"') return nullptr;
    // A decoded string is never longer than its source. The buffer starts as
    // 0xFF bytes, which the scanner never writes as a terminator: the last
    // byte that is not 0xFF is the NUL it ends the string with, so a NUL
    // before that was in the string.
    const char* source_end = json_read_string(pos, nullptr, 0);
    std::vector<char> buf(static_cast<size_t>(source_end - pos) + 1, '\xFF');
    const char* end = json_read_string(pos, buf.data(), static_cast<int>(buf.size()));
    size_t length = buf.size() - 1;
    while (buf[length] != '\0') --length;
    *has_nul = std::memchr(buf.data(), '\0', length) != nullptr;
    out->assign(buf.data(), length);
    join_surrogates(*out);
    return end;
}

// A JSON number at pos, read whole. Null when there is none.
const char* read_number(const char* pos, double* out) {
    if (*pos != '-' && (*pos < '0' || *pos > '9')) return nullptr;
    const char* end = pos + std::strspn(pos, "0123456789+-.eE");
    const CNumber<double> n = c_number_read_double(pos);
    if (n.end != end || n.out_of_range || !std::isfinite(n.value)) return nullptr;
    *out = n.value;
    return end;
}

// A JSON true or false at pos. Null when it is neither.
const char* read_bool(const char* pos, bool* out) {
    for (const bool value : {true, false}) {
        const char* word = value ? "true" : "false";
        const size_t n = std::strlen(word);
        if (std::strncmp(pos, word, n) == 0) {
            *out = value;
            return pos + n;
        }
    }
    return nullptr;
}

// The string members of a request and where each goes.
struct StringMember {
    const char* name;
    std::string* field;
};

}  // namespace

std::string openai_error_json(const OpenAiError& e) {
    std::string inner = "{";
    json_member_string(inner, "message", e.message.c_str());
    json_member_string(inner, "type", e.type);
    json_member_string(inner, "param", e.param);
    json_member_string(inner, "code", e.code);
    std::string out = "{";
    json_member_raw(out, "error", inner + "}");
    return out + "}";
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
        case 408:
            e.code = "request_timeout";
            break;
        case 503:
            e.code = "overloaded";
            break;
        default:
            break;
    }
    return e;
}

bool openai_speech_read(const std::string& body, size_t max_input_bytes, OpenAiSpeech* out,
                        OpenAiError* error) {
    *out = OpenAiSpeech();
    out->response_format = OPENAI_DEFAULT_FORMAT;
    std::string stream_format;
    // The scanner reads C strings: a NUL byte would end the body unseen.
    if (body.find('\0') != std::string::npos) return malformed(error);
    const StringMember strings[] = {
        {"model", &out->model},
        {"input", &out->input},
        {"voice", &out->voice},
        {"response_format", &out->response_format},
        {"stream_format", &stream_format},
    };
    bool has_input = false;

    const char* p = json_skip_space(body.c_str());
    if (*p != '{') return malformed(error);
    p = json_skip_space(p + 1);
    if (*p == '}') {
        ++p;
    } else {
        for (;;) {
            char key[OPENAI_KEY_BYTES];
            if (*p != '"') return malformed(error);
            p = json_skip_space(json_read_string(p, key, OPENAI_KEY_BYTES));
            if (*p != ':') return malformed(error);
            p = json_skip_space(p + 1);

            const StringMember* member = nullptr;
            for (const StringMember& m : strings)
                if (std::strcmp(key, m.name) == 0) member = &m;
            const char* end = nullptr;
            if (is_null(p) && std::strcmp(key, "input") != 0) {
                end = p + 4;  // an optional member left at its default
            } else if (member != nullptr) {
                bool has_nul = false;
                end = read_string(p, member->field, &has_nul);
                if (end == nullptr) {
                    fail(error, 400, member->name, "invalid_type",
                         std::string(member->name) + " must be a string");
                    return false;
                }
                if (has_nul) {
                    fail(error, 400, member->name, "invalid_value",
                         std::string(member->name) + " must not hold a NUL character");
                    return false;
                }
                if (member->field == &out->input) has_input = true;
            } else if (std::strcmp(key, "speed") == 0) {
                double speed = 0.0;
                end = read_number(p, &speed);
                // Compared as the float the library takes and checks.
                const float rate = static_cast<float>(speed);
                if (end == nullptr || !(rate >= KELVOMAR_RATE_MIN && rate <= KELVOMAR_RATE_MAX)) {
                    fail(error, 400, "speed", "invalid_value",
                         "speed must be a number from " +
                             std::string(c_number_fixed(KELVOMAR_RATE_MIN, 1).text) + " to " +
                             c_number_fixed(KELVOMAR_RATE_MAX, 1).text);
                    return false;
                }
                out->rate = rate;
            } else if (std::strcmp(key, "timestamps") == 0) {
                end = read_bool(p, &out->timestamps);
                if (end == nullptr) {
                    fail(error, 400, "timestamps", "invalid_type",
                         "timestamps must be true or false");
                    return false;
                }
            } else if (std::strcmp(key, "ssml") == 0) {
                bool markup = false;
                end = read_bool(p, &markup);
                if (end == nullptr) {
                    fail(error, 400, "ssml", "invalid_type", "ssml must be true or false");
                    return false;
                }
                out->ssml = markup ? 1 : -1;
            } else {
                end = json_skip_value(p);
                if (end == p) end = nullptr;  // no value where one belongs
            }
            if (end == nullptr) return malformed(error);
            p = json_skip_space(end);
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',') return malformed(error);
            p = json_skip_space(p + 1);
        }
    }
    if (*json_skip_space(p) != '\0') return malformed(error);

    if (stream_format == "sse") {
        out->sse = true;
    } else if (!stream_format.empty() && stream_format != "audio") {
        fail(error, 400, "stream_format", "invalid_value",
             "stream_format must be \"audio\" or \"sse\"");
        return false;
    }
    if (!has_input) {
        fail(error, 400, "input", "missing_input", "input is required: the text to speak");
        return false;
    }
    if (out->input.empty()) {
        fail(error, 400, "input", "empty_input", "input is empty: there is nothing to speak");
        return false;
    }
    if (out->input.size() > max_input_bytes) {
        fail(error, 413, "input", "input_too_long",
             "input is longer than " + std::to_string(max_input_bytes) + " bytes");
        return false;
    }
    return true;
}

int openai_voice_pick(const std::string& name, const char* const* ids, int count,
                      OpenAiError* error) {
    if (name.empty() && count > 0) return 0;
    for (int i = 0; i < count; ++i)
        if (name == ids[i]) return i;
    std::string known;
    for (int i = 0; i < count; ++i) known += (i ? ", " : "") + std::string(ids[i]);
    fail(error, 404, "voice", "voice_not_found",
         "voice '" + name + "' is not served here; the voices are: " + known);
    return -1;
}

std::string openai_voices_json(kelvomar_voice* const* voices, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        const kelvomar_voice* v = voices[i];
        std::string speakers;
        for (int s = 0; s < kelvomar_voice_speaker_count(v); ++s) {
            std::string speaker = "{";
            json_member_raw(speaker, "id", std::to_string(s));
            json_member_string(speaker, "name", kelvomar_voice_speaker_name(v, s));
            speakers += (s ? "," : "") + speaker + "}";
        }
        std::string voice = "{";
        json_member_string(voice, "id", kelvomar_voice_id(v));
        json_member_string(voice, "name", kelvomar_voice_id(v));
        json_member_string(voice, "language", kelvomar_voice_language(v));
        json_member_string(voice, "espeak_voice", kelvomar_voice_espeak_voice(v));
        json_member_raw(voice, "sample_rate", std::to_string(kelvomar_voice_sample_rate(v)));
        json_member_raw(voice, "speakers", "[" + speakers + "]");
        list += (i ? "," : "") + voice + "}";
    }
    std::string out = "{";
    json_member_raw(out, "voices", "[" + list + "]");
    return out + "}";
}

std::string openai_models_json(kelvomar_voice* const* voices, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        std::string model = "{";
        json_member_string(model, "id", kelvomar_voice_id(voices[i]));
        json_member_string(model, "object", "model");
        json_member_raw(model, "created", "0");
        json_member_string(model, "owned_by", "kelvomar-tts");
        list += (i ? "," : "") + model + "}";
    }
    std::string out = "{";
    json_member_string(out, "object", "list");
    json_member_raw(out, "data", "[" + list + "]");
    return out + "}";
}
