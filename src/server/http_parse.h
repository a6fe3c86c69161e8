// Reading an HTTP request: bytes in, route and parameters out. Pure: no
// socket, no voice, no output; the fuzzer and the table tests call it as is.
#pragma once

constexpr int HTTP_REQUEST_BYTES = 8192;  // at most 8191 received, then a NUL
constexpr int HTTP_TEXT_BYTES = 4096;
constexpr int HTTP_FILE_NAME_BYTES = 512;
constexpr int HTTP_NUMBER_BYTES = 32;  // "speed" and "speaker"
// Host and Origin values; a longer one cannot name this service.
constexpr int HTTP_HOST_BYTES = 256;
constexpr int HTTP_FETCH_SITE_BYTES = 32;

// The fixed buffers of one request, all on the handler's stack.
struct HttpRequest {
    char bytes[HTTP_REQUEST_BYTES];  // NUL-terminated; cut up in place
    char text[HTTP_TEXT_BYTES];
    char file_name[HTTP_FILE_NAME_BYTES];
    char speed[HTTP_NUMBER_BYTES];
    char speaker[HTTP_NUMBER_BYTES];
    char host[HTTP_HOST_BYTES];
    char origin[HTTP_HOST_BYTES];
    char fetch_site[HTTP_FETCH_SITE_BYTES];
};

// The request headers that say who is asking (the rest are never read); each
// null when absent, the strings being HttpRequest's buffers.
struct HttpHeaders {
    const char* host;        // "Host", its port included
    const char* origin;      // "Origin", set by browsers
    const char* fetch_site;  // "Sec-Fetch-Site", set by browsers
    bool suspect;            // a repeated Host, or a value too long for its buffer
    bool repeated_site;      // a repeated Origin or Sec-Fetch-Site: treated as cross-site
    bool malformed;          // a field name followed by white space (HTTP/1.1: a 400)
};

// The methods a route may answer, as bits.
enum HttpMethod : unsigned {
    HTTP_GET = 1,
    HTTP_POST = 2,
    HTTP_HEAD = 4,
    HTTP_OPTIONS = 8,
};

// What a "/tts" request asks for; the strings are HttpRequest's buffers.
struct HttpTtsParams {
    const char* text;       // "Hello world." when not given
    const char* file_name;  // "output.wav" when not given; not yet checked
    float speed;            // strtof of "speed" ("1.0"), never in the host's locale
    int speaker;            // atoi of "speaker" ("-1"), clamped to the int range
};

struct HttpParsed {
    unsigned method;      // one HttpMethod; 0 for anything else
    bool no_path_end;     // no space after the path
    const char* path;     // inside request.bytes; null when method is 0 or no_path_end
    const char* query;    // "" when none
    HttpHeaders headers;  // always filled
};

// Reads the NUL-terminated request in request.bytes (cut up in place): the
// headers above (names in any case, values without the white space around
// them), the method ("GET " and "POST ", "HEAD ", "OPTIONS ", case-sensitive),
// and the path up to the first space anywhere in what was received.
HttpParsed http_request_parse(HttpRequest& request);

// The query's "/tts" parameters, each cut to its buffer before it is
// percent-decoded, into request's value buffers.
HttpTtsParams http_tts_params(HttpRequest& request, const char* query);

// The offset just after the empty line that ends the header block in the
// first `received` bytes (CRLF or LF line ends), or -1 when it has not ended.
int http_header_end(const char* bytes, int received);

// The Content-Length of the header block in bytes[0, header_end), names
// compared without case: 1 with *length set, 0 when there is none, -1 when it
// is malformed, given twice, or the body is sent in chunks
// (Transfer-Encoding), which is not read.
int http_content_length(const char* bytes, int header_end, long long* length);

// Looks up parameter `name` in a query ("a=1&b=2"); when found, copies at most
// max_chars characters of its value into value (which takes max_chars + 1),
// percent-decodes it there and returns 1. Returns 0 and leaves value alone
// otherwise.
int http_query_param(const char* query, const char* name, char* value, int max_chars);

// Decodes "%XX" escapes and '+' in place, in one pass.
void http_percent_decode(char* value);
