/*
 * kelvomar.h: the native interface of kelvomar-tts. Voices as handles, audio
 * in memory or streamed sentence by sentence, per-call options, status codes a
 * program can read, and a log callback.
 *
 * It stands beside the seven tts_ functions of kelvomar_tts.h, which keep
 * their one process-wide voice; both may be used in the same process. This
 * header compiles as C (C99 and later) and as C++.
 *
 * Usage sketch:
 *
 *     kelvomar_voice* voice = NULL;
 *     if (kelvomar_voice_load("voice.onnx", NULL, &voice) != KELVOMAR_OK) {
 *         fprintf(stderr, "%s\n", kelvomar_last_error());
 *         return 1;
 *     }
 *     kelvomar_audio* audio = NULL;
 *     if (kelvomar_synthesize(voice, "Hello world. How are you?", NULL, &audio) == KELVOMAR_OK) {
 *         kelvomar_wav_write("hello.wav", audio->samples, audio->sample_count,
 *                            audio->sample_rate);
 *         kelvomar_audio_free(audio);
 *     }
 *     kelvomar_voice_free(voice);
 *
 * Threads:
 *   - Several voices may be loaded at once.
 *   - One voice may be used by several threads at once: synthesis only reads
 *     the voice. Freeing it must wait until no call on it is running.
 *   - espeak-ng is one process-wide instance: its part of a synthesis (turning
 *     one sentence into phonemes) is serialised inside the library; the model
 *     runs in parallel. All voices of a process share one espeak-ng data
 *     directory (see kelvomar_voice_load).
 *   - Calls run on the caller's thread; the library's own threads are those of
 *     ONNX Runtime's pools and a running service's synthesis workers
 *     (kelvomar_server_run, tts_start_server).
 *
 * Results: every function that can fail returns a kelvomar_status, 0
 * (KELVOMAR_OK) on success. kelvomar_status_message() names a code;
 * kelvomar_last_error() gives the detail of this thread's latest failure.
 *
 * Diagnostics: the library's lines, those of the tts_ functions included, go
 * to the callback set with kelvomar_set_log_callback(), or to standard error,
 * one line each, when none is set. Nothing is written to standard output.
 *
 * Strings are NUL-terminated. Text is UTF-8; paths are narrow byte strings in
 * the platform's encoding. The library keeps no caller string after a call.
 */
#ifndef KELVOMAR_H
#define KELVOMAR_H

#include <stddef.h>
#include <stdint.h>

/* TTS_API, the one visibility macro, comes with the seven functions' header. */
#include "kelvomar_tts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes, messages, version ---------------------------------- */

typedef enum kelvomar_status {
    KELVOMAR_OK = 0,
    KELVOMAR_ERR_ARGUMENT = 1,     /* a null, empty or out-of-range argument */
    KELVOMAR_ERR_NO_MEMORY = 2,    /* an allocation failed */
    KELVOMAR_ERR_NOT_FOUND = 3,    /* the model or configuration file does not exist */
    KELVOMAR_ERR_CONFIG = 4,       /* the voice configuration cannot be read or is unusable */
    KELVOMAR_ERR_MODEL = 5,        /* ONNX Runtime cannot load the model */
    KELVOMAR_ERR_ESPEAK = 6,       /* espeak-ng cannot be loaded, initialised or set to the voice */
    KELVOMAR_ERR_SPEAKER = 7,      /* the speaker is not one of the voice's */
    KELVOMAR_ERR_INFERENCE = 8,    /* running the model failed */
    KELVOMAR_ERR_OUTPUT = 9,       /* the model's output breaks the voice contract */
    KELVOMAR_ERR_FILE = 10,        /* a file cannot be written */
    KELVOMAR_ERR_CANCELLED = 11,   /* the host's chunk callback asked to stop */
    KELVOMAR_ERR_UNSUPPORTED = 12, /* a format or feature this build does not have */
    KELVOMAR_ERR_MARKUP = 13       /* speech markup that is not well-formed or over a limit */
} kelvomar_status;

/*
 * A short fixed English message for a status code ("invalid argument",
 * "file not found", ...); "unknown status" for a code outside the list.
 * The string is static: never free it.
 */
TTS_API const char* kelvomar_status_message(int status);

/*
 * The detail of the latest failure of a kelvomar_ call on the calling thread
 * (for example "model file not found: voices/x.onnx"), or "" when there has
 * been none. Successful calls leave it as it is. The string belongs to the
 * library and stays valid on this thread until its next failing call.
 */
TTS_API const char* kelvomar_last_error(void);

/* The library's version, "MAJOR.MINOR.PATCH". Static: never free it. */
TTS_API const char* kelvomar_version(void);

/* ---- Logging ------------------------------------------------------------ */

typedef enum kelvomar_log_level {
    KELVOMAR_LOG_ERROR = 0,   /* a call fails */
    KELVOMAR_LOG_WARNING = 1, /* something was adjusted or cut */
    KELVOMAR_LOG_INFO = 2     /* progress: loading, phonemes, model runs */
} kelvomar_log_level;

/*
 * Receives one diagnostic line, without its newline. line is valid during the
 * call only. It may be called from any thread that calls into the library,
 * and from several at once, sometimes while the library holds its espeak-ng
 * lock: it must return promptly and must not call into the library.
 */
typedef void (*kelvomar_log_fn)(int level, const char* line, void* user);

/*
 * Sends every later diagnostic line of the library (the tts_ functions' lines
 * included) to fn with the user pointer, instead of standard error. NULL
 * restores standard error. Set it before the calls whose lines it should see;
 * a line being delivered while it changes goes to the old or the new target.
 */
TTS_API void kelvomar_set_log_callback(kelvomar_log_fn fn, void* user);

/* ---- Voices --------------------------------------------------------------- */

typedef struct kelvomar_voice kelvomar_voice;

/*
 * Options of a voice load. Fill with kelvomar_voice_params_default(), then
 * change fields: struct_size tells the library which fields the caller knows,
 * so a host built against this header keeps working with later versions.
 */
/* The most ONNX Runtime threads a voice may ask for. */
#define KELVOMAR_INTRA_OP_THREADS_MAX 1024

typedef struct kelvomar_voice_params {
    size_t struct_size;           /* sizeof(kelvomar_voice_params), set by the default */
    const char* config_path;      /* JSON configuration; NULL: the model path + ".json" */
    const char* espeak_data_path; /* espeak-ng data directory; NULL: espeak-ng's default */
    int intra_op_threads;         /* ONNX Runtime threads per model run, at most
                                     KELVOMAR_INTRA_OP_THREADS_MAX; 0: one per core */
    int cpu_mem_arena;            /* 1: ONNX Runtime's CPU memory arena on; 0: off */
    int mem_pattern;              /* 1: ONNX Runtime's memory pattern on; 0: off */
} kelvomar_voice_params;

/*
 * Fills *params with the defaults: no paths, intra_op_threads 0, memory arena
 * on and memory pattern off (measured in bench/README.md: the arena is as
 * fast or faster and lowers the peak memory; the pattern only raises the
 * peak, since each sentence's input has a new shape). Does nothing for NULL.
 */
TTS_API void kelvomar_voice_params_default(kelvomar_voice_params* params);

/*
 * Loads a voice: the JSON configuration, espeak-ng (once per process), and
 * the ONNX model in a session of its own.
 *
 * model_path: the ONNX model file. params: NULL for the defaults.
 * *out receives the voice, owned by the caller until kelvomar_voice_free();
 * it is set to NULL on failure.
 *
 * espeak-ng is initialised by the first voice and released with the last
 * one; a later voice that names another espeak_data_path than the one in use
 * fails with KELVOMAR_ERR_ESPEAK (NULL accepts the one in use), and so does
 * a named espeak_data_path that is no directory. The configuration's
 * espeak-ng voice is resolved as espeak-ng's own "-v" resolves it: a voice
 * name, else a language ("en-gb"); one that matches neither fails with
 * KELVOMAR_ERR_ESPEAK.
 *
 * Returns KELVOMAR_OK; KELVOMAR_ERR_ARGUMENT (NULL model_path or out, a
 * struct_size this library does not know, or intra_op_threads outside 0 to
 * KELVOMAR_INTRA_OP_THREADS_MAX);
 * KELVOMAR_ERR_NOT_FOUND (no model or configuration file there);
 * KELVOMAR_ERR_CONFIG; KELVOMAR_ERR_ESPEAK; KELVOMAR_ERR_MODEL;
 * KELVOMAR_ERR_NO_MEMORY. Logs one error line on failure, and info lines for
 * the configuration read and the model loaded.
 *
 * Touches the process environment as tts_load_model() does (kelvomar_tts.h).
 */
TTS_API int kelvomar_voice_load(const char* model_path, const kelvomar_voice_params* params,
                                kelvomar_voice** out);

/*
 * Releases a voice and everything it holds; the last voice released also
 * releases espeak-ng unless the tts_ functions still use it. NULL does
 * nothing. No call on the voice may be running or follow.
 */
TTS_API void kelvomar_voice_free(kelvomar_voice* voice);

/* The voice's output sample rate in samples per second; 0 for NULL. */
TTS_API int kelvomar_voice_sample_rate(const kelvomar_voice* voice);

/*
 * The number of speakers: the configuration's "num_speakers", or the number
 * of names in its "speaker_id_map" when that is larger, and at least 1; 0 for
 * NULL.
 */
TTS_API int kelvomar_voice_speaker_count(const kelvomar_voice* voice);

/*
 * The name of the speaker with number id in the configuration's
 * "speaker_id_map", or NULL when it has none (or for a NULL voice). The
 * string belongs to the voice and lives as long as it.
 */
TTS_API const char* kelvomar_voice_speaker_name(const kelvomar_voice* voice, int id);

/*
 * The number of the speaker named name in the "speaker_id_map"; -1 when
 * there is none (or for NULL arguments).
 */
TTS_API int kelvomar_voice_speaker_id(const kelvomar_voice* voice, const char* name);

/*
 * The voice's id: its model file's name without the directory and without a
 * final ".onnx" ("en_US-demo" for voices/demo/en_US-demo.onnx); "" for NULL.
 * The string belongs to the voice.
 */
TTS_API const char* kelvomar_voice_id(const kelvomar_voice* voice);

/*
 * 1 when the voice's model tells how long each phoneme lasts (a "durations"
 * output, docs/voices.md), so that synthesis can report word and phoneme
 * timings (kelvomar_synth_params.timings); 0 when it gives sentence timings
 * only, and for NULL.
 */
TTS_API int kelvomar_voice_has_timings(const kelvomar_voice* voice);

/* The espeak-ng voice name the voice phonemizes with ("en-us"); "" for NULL. */
TTS_API const char* kelvomar_voice_espeak_voice(const kelvomar_voice* voice);

/*
 * The voice's language: the configuration's "language" → "code" (such as
 * "en_US") when present, otherwise its espeak-ng voice; "" for NULL. The
 * string belongs to the voice.
 */
TTS_API const char* kelvomar_voice_language(const kelvomar_voice* voice);

/* ---- Synthesis ------------------------------------------------------------ */

/*
 * The valid ranges of the per-call options, inclusive. Each bounds what one
 * call may cost (a slower rate or a larger noise width lengthens the audio,
 * a silence is allocated); a value outside its range fails the call with
 * KELVOMAR_ERR_ARGUMENT and a detail naming the option.
 */
#define KELVOMAR_RATE_MIN 0.2f
#define KELVOMAR_RATE_MAX 10.0f
#define KELVOMAR_NOISE_MAX 10.0f            /* noise scale and noise width */
#define KELVOMAR_SENTENCE_SILENCE_MAX 10.0f /* seconds */
#define KELVOMAR_VOLUME_MAX 10.0f

/* Per-call options. Fill with kelvomar_synth_params_default(). */
typedef struct kelvomar_synth_params {
    size_t struct_size;       /* sizeof(kelvomar_synth_params), set by the default */
    int speaker;              /* speaker number; -1: the voice's default (0 when the
                                 model requires one, else none) */
    const char* speaker_name; /* a name of the speaker map; when not NULL it wins
                                 over speaker */
    float rate;               /* speaking rate, larger is faster: the model's length
                                 scale is the voice's own divided by rate;
                                 KELVOMAR_RATE_MIN to KELVOMAR_RATE_MAX */
    float noise_scale;        /* at most KELVOMAR_NOISE_MAX; < 0: the voice's own */
    float noise_w;            /* noise width, at most KELVOMAR_NOISE_MAX; < 0: the
                                 voice's own */
    float sentence_silence;   /* seconds of silence after every sentence but the
                                 last, 0 to 10 (KELVOMAR_SENTENCE_SILENCE_MAX) */
    float volume;             /* factor on the stream's gain, 0 to 10
                                 (KELVOMAR_VOLUME_MAX); samples that
                                 would leave the 16-bit range are clipped */
    /* Since 1.1 (after the 1.0 struct's end, its tail padding included): */
    const char* lexicon_path; /* a lexicon file (docs/markup.md) whose entries
                                 win over the voice's own; NULL: none */
    int ssml;                 /* 1: the text is speech markup (docs/markup.md);
                                 0: markup when it begins with "<speak", else
                                 plain text; -1: plain text always */
    int timings;              /* what each chunk's events report besides marks:
                                 0 nothing, or KELVOMAR_TIMINGS_WORDS and/or
                                 KELVOMAR_TIMINGS_PHONEMES; a voice without
                                 timings (kelvomar_voice_has_timings) reports
                                 none, its chunks keep their sentence spans */
} kelvomar_synth_params;

/* The flags of kelvomar_synth_params.timings. */
#define KELVOMAR_TIMINGS_WORDS 1
#define KELVOMAR_TIMINGS_PHONEMES 2

/*
 * Fills the first size bytes of *params with the defaults and sets
 * struct_size to size: speaker -1, no speaker name, rate 1, the voice's
 * noise scale and width, 0.2 s between sentences, volume 1, markup when the
 * text begins with "<speak", no lexicon of the call's, no timings. A size beyond this
 * library's struct counts as its size. Does nothing for NULL or a size
 * smaller than struct_size itself.
 */
TTS_API void kelvomar_synth_params_init(kelvomar_synth_params* params, size_t size);

/*
 * The same for a host's whole struct: the macro passes the size the host was
 * built with, so a host built against an older header (whose struct is
 * shorter) never has more written than it holds. The function of that name
 * fills the fields of version 1.0 only, for such hosts.
 */
TTS_API void kelvomar_synth_params_default(kelvomar_synth_params* params);
#define kelvomar_synth_params_default(params) kelvomar_synth_params_init((params), sizeof *(params))

/* What a chunk reports besides its samples. */
typedef enum kelvomar_event_kind {
    KELVOMAR_EVENT_MARK = 0,   /* a <mark> of the markup */
    KELVOMAR_EVENT_WORD = 1,   /* a word of the text, as it is heard */
    KELVOMAR_EVENT_PHONEME = 2 /* a phoneme of a word, as it is heard */
} kelvomar_event_kind;

typedef struct kelvomar_event {
    int kind;              /* a kelvomar_event_kind */
    const char* name;      /* a mark's name; a phoneme's IPA symbol (UTF-8);
                              NULL for a word; valid during the callback */
    size_t text_offset;    /* the event's bytes in the text: the mark's */
    size_t text_length;    /* element, the word's bytes, a phoneme's word's */
    uint64_t start_sample; /* where it is in the call's stream: the samples
                              handed on before it, in all chunks */
    uint64_t end_sample;   /* where it ends (the same as start_sample for a
                              mark) */
} kelvomar_event;

/*
 * One sentence of audio, handed to a kelvomar_chunk_fn. A sentence of more
 * than about 2^20 samples (a text without sentence ends) comes in several
 * chunks of about that size, each with its index and span, its silence after
 * the last; is_last marks the last chunk of the text.
 */
typedef struct kelvomar_chunk {
    const int16_t* samples; /* mono 16-bit samples: the sentence, then its silence;
                               valid during the callback only */
    size_t sample_count;
    int sample_rate;
    int sentence_index; /* 0 for the first sentence */
    int sentence_count; /* sentences in the whole text */
    size_t text_offset; /* the sentence's bytes in the text: from text_offset, */
    size_t text_length; /* text_length bytes (a piece's, for a cut sentence) */
    int split_parts;    /* 0; or, for a sentence too long for one model run,
                           the number of runs it was split into (at clause,
                           else word boundaries; nothing is dropped); a
                           sentence of more than about 1000 bytes is cut
                           into pieces of at most that before it is
                           phonemized, and counts its pieces here, each
                           chunk carrying its piece's span */
    int is_last;        /* 1 for the last sentence of the text */
    /* Since 1.1 (a host reading these checks kelvomar_version()): */
    uint64_t stream_sample;       /* the chunk's first sample in the call's
                                     stream: the samples handed on before it */
    const kelvomar_event* events; /* the events that begin before the chunk's
                                     end, in order of start_sample; valid
                                     during the callback; NULL when none */
    size_t event_count;
} kelvomar_chunk;

/*
 * Receives one chunk as soon as its sentence is made. Return 0 to go on, any
 * other value to stop the synthesis (it then returns KELVOMAR_ERR_CANCELLED).
 */
typedef int (*kelvomar_chunk_fn)(const kelvomar_chunk* chunk, void* user);

/*
 * Speaks text sentence by sentence: each sentence is phonemized with its
 * clause punctuation, run through the model and handed to on_chunk before the
 * next one is made, so playback can begin after the first. Any length of text
 * is spoken whole.
 *
 * Loudness: the gain that brings the first sentence's peak to full scale is
 * kept for the whole text, so sentences keep the loudness the model gave them;
 * it is lowered, never raised, when a later sentence would clip. volume then
 * scales it.
 *
 * voice, text and on_chunk must not be NULL; params may be NULL (defaults).
 * A text with nothing to speak (empty, or only spaces and punctuation)
 * succeeds without calling on_chunk.
 *
 * Markup (params->ssml, docs/markup.md) is read whole before anything is
 * spoken: a document that is not well-formed or over a bound fails with
 * KELVOMAR_ERR_MARKUP and the parser's line and column in the detail. In
 * plain text, [[...]] holds IPA; the call's lexicon, then the voice's (its
 * model path + ".lexicon.tsv"), say the words they list.
 *
 * Returns KELVOMAR_OK; KELVOMAR_ERR_ARGUMENT; KELVOMAR_ERR_SPEAKER;
 * KELVOMAR_ERR_ESPEAK; KELVOMAR_ERR_INFERENCE; KELVOMAR_ERR_OUTPUT;
 * KELVOMAR_ERR_NO_MEMORY; KELVOMAR_ERR_CANCELLED; KELVOMAR_ERR_MARKUP;
 * KELVOMAR_ERR_NOT_FOUND and KELVOMAR_ERR_CONFIG for the call's lexicon;
 * KELVOMAR_ERR_UNSUPPORTED for markup in a build without its reader. Chunks
 * already delivered stay delivered.
 */
TTS_API int kelvomar_synthesize_stream(kelvomar_voice* voice, const char* text,
                                       const kelvomar_synth_params* params,
                                       kelvomar_chunk_fn on_chunk, void* user);

/*
 * Speaks a whole call given as IPA phonemes (UTF-8, as a voice's phoneme ID
 * map has them: "həlˈoʊ wˈɜːld. haʊ ɑːɹ juː?"), without espeak-ng: sentences
 * end at . ! ? as in text, white space is a word boundary, and symbols the
 * map lacks are left out (kelvomar_phonemize lists them). Chunks, options
 * and results as kelvomar_synthesize_stream; ssml and lexicon_path are not
 * used.
 */
TTS_API int kelvomar_synthesize_phonemes(kelvomar_voice* voice, const char* phonemes,
                                         const kelvomar_synth_params* params,
                                         kelvomar_chunk_fn on_chunk, void* user);

/* One sentence as the voice's model receives it, for kelvomar_phonemize. */
typedef struct kelvomar_sentence_phonemes {
    int sentence_index;
    size_t text_offset; /* the sentence's bytes in the text */
    size_t text_length;
    const char* ipa;    /* its phonemes as the map is asked for them */
    const int64_t* ids; /* the model IDs of its runs, one after another */
    size_t id_count;
    const char* missing; /* the phonemes the map lacks, each once, separated by
                            spaces; "" when none */
} kelvomar_sentence_phonemes;

/* Receives one sentence; return 0 to go on. All pointers are valid during
 * the call only. */
typedef int (*kelvomar_phonemes_fn)(const kelvomar_sentence_phonemes* sentence, void* user);

/*
 * Turns text into what the voice's model would receive, sentence by
 * sentence, without running it: as kelvomar_synthesize_stream reads the text
 * (markup, [[...]] spans, lexicons), for a voice's author to check its map.
 * Returns as kelvomar_synthesize_stream (KELVOMAR_ERR_CANCELLED when fn asks
 * to stop), also KELVOMAR_ERR_MARKUP.
 */
TTS_API int kelvomar_phonemize(kelvomar_voice* voice, const char* text,
                               const kelvomar_synth_params* params, kelvomar_phonemes_fn fn,
                               void* user);

/* The whole audio of one text, allocated by the library. */
typedef struct kelvomar_audio {
    int16_t* samples; /* all sentences with their silences, in order */
    size_t sample_count;
    int sample_rate;
    int sentence_count;
    int split_sentences; /* sentences that needed more than one model run */
} kelvomar_audio;

/*
 * Speaks text as kelvomar_synthesize_stream() does and returns all of it in
 * one buffer. *out receives the audio, owned by the caller until
 * kelvomar_audio_free(); NULL on failure. Same results, without
 * KELVOMAR_ERR_CANCELLED.
 */
TTS_API int kelvomar_synthesize(kelvomar_voice* voice, const char* text,
                                const kelvomar_synth_params* params, kelvomar_audio** out);

/* Releases audio from kelvomar_synthesize(); NULL does nothing. */
TTS_API void kelvomar_audio_free(kelvomar_audio* audio);

/*
 * Writes samples as a mono 16-bit PCM WAV file at path, replacing a file
 * there only once the new one is complete. samples may be NULL when count is
 * 0. Returns KELVOMAR_OK, KELVOMAR_ERR_ARGUMENT (NULL path, NULL samples with
 * a count, a sample rate of 0 or less, or more samples than a WAV file
 * holds) or KELVOMAR_ERR_FILE.
 */
TTS_API int kelvomar_wav_write(const char* path, const int16_t* samples, size_t count,
                               int sample_rate);

/* ---- Audio formats ------------------------------------------------------ */

/*
 * The encodings the library can write. A build may lack some of them
 * (kelvomar_format_available); asking for one it lacks fails with
 * KELVOMAR_ERR_UNSUPPORTED, never with a broken file.
 */
typedef enum kelvomar_format {
    KELVOMAR_FORMAT_WAV = 0,  /* 16-bit mono PCM WAV; a file carries its true sizes,
                                 a stream placeholders */
    KELVOMAR_FORMAT_PCM = 1,  /* 16-bit little-endian samples, no header */
    KELVOMAR_FORMAT_FLAC = 2, /* FLAC, 16-bit */
    KELVOMAR_FORMAT_OPUS = 3, /* Opus in Ogg, resampled to 48 kHz */
    KELVOMAR_FORMAT_MP3 = 4   /* MPEG-1/2 Layer III */
} kelvomar_format;

/*
 * The format named name ("wav", "pcm", "flac", "opus", "mp3", in any case;
 * "ogg" is Opus), or -1 when there is none.
 */
TTS_API int kelvomar_format_from_name(const char* name);

/* The format's name ("wav", ...) and MIME type; "" for an unknown format. */
TTS_API const char* kelvomar_format_name(int format);
TTS_API const char* kelvomar_format_mime_type(int format);

/* 1 when this build can encode the format, else 0. */
TTS_API int kelvomar_format_available(int format);

/* Receives encoded bytes in order. Return 0 to go on, non-zero to fail the
 * encoder's call with KELVOMAR_ERR_FILE. */
typedef int (*kelvomar_write_fn)(const void* bytes, size_t count, void* user);

typedef struct kelvomar_encoder kelvomar_encoder;

/*
 * An encoder of mono 16-bit samples at sample_rate into format, handing its
 * bytes to write as they are made. *out receives it, owned by the caller
 * until kelvomar_encoder_free(). Returns KELVOMAR_OK, KELVOMAR_ERR_ARGUMENT,
 * KELVOMAR_ERR_UNSUPPORTED or KELVOMAR_ERR_NO_MEMORY.
 */
TTS_API int kelvomar_encoder_new(int format, int sample_rate, kelvomar_write_fn write, void* user,
                                 kelvomar_encoder** out);

/*
 * The same into the file at path, which appears, complete, only when
 * kelvomar_encoder_finish() succeeds (replacing a file there); an encoder
 * freed before that leaves nothing behind. Also KELVOMAR_ERR_FILE.
 */
TTS_API int kelvomar_encoder_open_file(int format, int sample_rate, const char* path,
                                       kelvomar_encoder** out);

/* Encodes count samples (a chunk's, say). samples may be NULL when count is 0. */
TTS_API int kelvomar_encoder_write(kelvomar_encoder* encoder, const int16_t* samples, size_t count);

/* Flushes what is buffered and ends the stream (or puts the file in place). */
TTS_API int kelvomar_encoder_finish(kelvomar_encoder* encoder);

/* Releases the encoder; NULL does nothing. */
TTS_API void kelvomar_encoder_free(kelvomar_encoder* encoder);

/* ---- The HTTP service --------------------------------------------------- */

typedef struct kelvomar_server kelvomar_server;

/* Receives the port the service listens on, once it listens. */
typedef void (*kelvomar_listening_fn)(int port, void* user);

/* The largest value of each limit: each far beyond a sensible setting,
   short of one that would overflow or never end. */
#define KELVOMAR_SERVER_WORKERS_MAX 1024
#define KELVOMAR_SERVER_QUEUE_MAX 1000000
#define KELVOMAR_SERVER_AUDIO_SECONDS_MAX 86400.0  /* a day */
#define KELVOMAR_SERVER_BODY_BYTES_MAX (16 << 20)  /* 16 MiB */
#define KELVOMAR_SERVER_STALL_MS_MAX 3600000       /* an hour */
#define KELVOMAR_SERVER_CONNECTION_MS_MAX 86400000 /* a day */
#define KELVOMAR_SERVER_DRAIN_MS_MAX 3600000       /* an hour */

/*
 * Options of a service. Fill with kelvomar_server_params_default(), then
 * change fields (struct_size as for kelvomar_voice_params).
 */
typedef struct kelvomar_server_params {
    size_t struct_size;               /* sizeof(kelvomar_server_params), set by the default */
    const char* address;              /* IPv4 address to listen on; NULL: "127.0.0.1" */
    int port;                         /* 0 to 65535; 0: a free port (see on_listening) */
    const char* const* allowed_hosts; /* Host names answered besides IP literals and
                                         loopback names (docs/http.md) */
    int allowed_host_count;
    kelvomar_voice* const* voices;      /* the voices served, the first the default; the
                                           caller keeps them loaded until the service is
                                           freed */
    int voice_count;                    /* at least 1 */
    kelvomar_listening_fn on_listening; /* NULL: none */
    void* user;                         /* passed to on_listening */
    /* Limits of a shared service (docs/limits.md); a struct_size without
       them gets the defaults. The largest values are the
       KELVOMAR_SERVER_..._MAX above. */
    int workers;              /* synthesis threads, 0 to ..._WORKERS_MAX; 0: from the
                                 cores and the available memory */
    int queue_length;         /* requests waiting for a worker, 0 to ..._QUEUE_MAX;
                                 beyond it: 503 with Retry-After */
    double max_audio_seconds; /* per request, 1 to ..._AUDIO_SECONDS_MAX (default 600) */
    size_t max_body_bytes;    /* of a POST, 1 to ..._BODY_BYTES_MAX (default 256 KiB) */
    int write_stall_ms;       /* a client that takes no byte for this long is
                                 dropped, 1 to ..._STALL_MS_MAX (default 5000) */
    int connection_ms;        /* a connection's whole life, 1 to
                                 ..._CONNECTION_MS_MAX (default 900000: 15 minutes) */
    int log_texts;            /* 1: the "/tts" line shows the request's text, as
                                 tts_start_server's does; 0 (default): its size */
    int drain_ms;             /* how long kelvomar_server_drain() lets answers under
                                 way go on before it cuts them, 0 to
                                 ..._DRAIN_MS_MAX (default 5000) */
} kelvomar_server_params;

/*
 * Fills *params with the defaults: loopback, port 0, no names, no voices,
 * and the limits above.
 */
TTS_API void kelvomar_server_params_default(kelvomar_server_params* params);

/*
 * Fills *low and *high with the defaults, but the limits (workers to
 * drain_ms, log_texts aside) with the smallest and the largest value each
 * accepts, for a host that checks its settings before
 * kelvomar_server_start(), which refuses one outside them. Either may be
 * NULL.
 */
TTS_API void kelvomar_server_params_bounds(kelvomar_server_params* low,
                                           kelvomar_server_params* high);

/*
 * Binds and listens; nothing is answered until kelvomar_server_run(). *out
 * receives the service, owned by the caller until kelvomar_server_free(); NULL
 * on failure. Returns KELVOMAR_OK, KELVOMAR_ERR_ARGUMENT (NULL params or out,
 * an unknown struct_size, no voice, a port, address or limit out of range) or
 * KELVOMAR_ERR_FILE (the address cannot be bound), with a detail.
 */
TTS_API int kelvomar_server_start(const kelvomar_server_params* params, kelvomar_server** out);

/* The port the service listens on; 0 for NULL. */
TTS_API int kelvomar_server_port(const kelvomar_server* server);

/*
 * Serves on the calling thread until kelvomar_server_stop(), the end of a
 * kelvomar_server_drain() or "/shutdown". Returns KELVOMAR_OK after a stop
 * or a drain; a service drained no longer listens and cannot run again.
 */
TTS_API int kelvomar_server_run(kelvomar_server* server);

/*
 * Asks a running service to stop at once: the run returns as soon as its
 * loop wakes (answers streaming are cut at their next sentence, a "/tts"
 * under way ends first). It may run again afterwards. Safe from any thread
 * and from a signal handler; does nothing for NULL.
 */
TTS_API void kelvomar_server_stop(kelvomar_server* server);

/*
 * Asks a running service to end gracefully: it stops listening (new
 * connections are refused), answers 503 to requests waiting for a worker
 * and to those that would need one, "/health" answers 503 "stopping" to
 * connections already open, and the answers under way go on. The
 * run returns once they did, or once drain_ms have passed, when those left
 * are cut as by kelvomar_server_stop(). Safe from any thread and from a
 * signal handler; a drain asked before the run ends it at once; does
 * nothing for NULL.
 */
TTS_API void kelvomar_server_drain(kelvomar_server* server);

/*
 * How many times the service's loop has gone round since it was started. The
 * loop goes round at least once a second while it runs, idle or not, so a
 * count that stops moving means it is stuck: a watchdog's measure. Safe from
 * any thread; 0 for NULL.
 */
TTS_API unsigned long kelvomar_server_turns(const kelvomar_server* server);

/* Closes the socket and frees the service; NULL does nothing. Not while it runs. */
TTS_API void kelvomar_server_free(kelvomar_server* server);

/*
 * Makes this process's heap hand out blocks of 1 MiB and more as mappings of
 * their own, which go back to the system when they are freed. Without it
 * glibc raises that threshold past the first such block freed, and the blocks
 * of model runs on several threads at once then stay in the threads' heaps
 * after the burst: a service's idle memory comes back to about its loaded
 * voices only with it (docs/limits.md). Process-wide, for every allocation
 * that follows; a host that serves calls it once, before it loads its voices
 * or after, before it serves (it also undoes what the raises did to the
 * threshold for trimming a heap). Returns 1 when set; 0 where the C library
 * is not glibc, or when the environment sets MALLOC_MMAP_THRESHOLD_, which
 * wins (as MALLOC_TRIM_THRESHOLD_ does for trimming).
 */
TTS_API int kelvomar_heap_map_large_blocks(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVOMAR_H */
