// The native encoder: checks the caller's arguments, joins a format's backend
// to where its bytes go (the host's callback, or an atomic replacement of a
// file) and keeps the first failure, after which nothing more is written.
#include <new>
#include <string>

#include "audio/encoder_backend.h"
#include "kelvomar.h"
#include "log/status.h"
#include "platform/atomic_file.h"

// Sits between the C calls and one format's EncoderBackend, with this handle holding both ends.
// The two constructors choose the sink's functions, then start opens the backend on that sink;
// sink.target points back at the handle, so bytes travel from kelvomar_encoder_write through the
// backend into host_append, file_append or file_patch. Each write or finish first asks ended
// whether the stream is still open and passes the backend's result through keep, which latches a
// failure. A file target is committed only after the backend has finished.
struct kelvomar_encoder {
    const EncoderBackend* backend = nullptr;
    void* state = nullptr;
    ByteSink sink{};
    kelvomar_write_fn write = nullptr;  // the host's, when not to a file
    void* user = nullptr;
    bool to_file = false;
    std::string path;  // the file's; AtomicFile keeps a pointer to it
    AtomicFile file{};
    int failure = KELVOMAR_OK;  // the first failure that ended the stream
    bool finished = false;

    ~kelvomar_encoder() {
        // backend is set only once its open has succeeded, so deleting a handle whose open failed
        // never calls close on a state that was not handed over. The backend goes before the file
        // its sink writes to.
        if (backend != nullptr) backend->close(state);
        if (to_file) atomic_file_abort(&file);  // nothing after a commit
    }
};

namespace {

// A non-zero return from the host's callback counts as refused bytes, which the backends turn into
// KELVOMAR_ERR_FILE. Empty appends never reach the host.
int host_append(void* target, const void* bytes, size_t count) {
    auto* e = static_cast<kelvomar_encoder*>(target);
    return count == 0 ? 0 : e->write(bytes, count, e->user);
}

int file_append(void* target, const void* bytes, size_t count) {
    return atomic_file_write(&static_cast<kelvomar_encoder*>(target)->file, bytes, count);
}

int file_patch(void* target, uint64_t offset, const void* bytes, size_t count) {
    return atomic_file_patch(&static_cast<kelvomar_encoder*>(target)->file, offset, bytes, count);
}

// The order separates the errors: a number without a name is a bad argument, a named format
// without a backend is unsupported. start relies on this check, as it uses encoder_backend's
// result without testing for null.
int check_format(int format, int sample_rate) {
    if (kelvomar_format_name(format)[0] == '\0')
        return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: unknown format %d", format);
    if (encoder_backend(format) == nullptr)
        return status_fail(KELVOMAR_ERR_UNSUPPORTED, "encoder: this build cannot write %s",
                           kelvomar_format_name(format));
    if (sample_rate <= 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: sample rate %d", sample_rate);
    return KELVOMAR_OK;
}

// Opens the format's backend on e's sink; e is the caller's on success,
// released otherwise.
int start(kelvomar_encoder* e, int format, int sample_rate, kelvomar_encoder** out) {
    e->sink.target = e;
    const EncoderBackend* backend = encoder_backend(format);
    const int opened = backend->open(sample_rate, &e->sink, &e->state);
    if (opened != KELVOMAR_OK) {
        delete e;
        return opened;
    }
    e->backend = backend;
    *out = e;
    return KELVOMAR_OK;
}

// The call's result; a failure other than a refused argument ends the stream.
int keep(kelvomar_encoder* e, int result) {
    if (result != KELVOMAR_OK && result != KELVOMAR_ERR_ARGUMENT) {
        e->failure = result;
        if (e->to_file) atomic_file_abort(&e->file);
    }
    return result;
}

// A failed stream keeps returning the status of its first failure, so a caller that checks only
// the last call still learns of it.
int ended(kelvomar_encoder* e) {
    if (e->finished) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: already finished");
    if (e->failure != KELVOMAR_OK)
        return status_fail(e->failure, "encoder: an earlier call failed: %s",
                           kelvomar_status_message(e->failure));
    return KELVOMAR_OK;
}

}  // namespace

extern "C" TTS_API int kelvomar_encoder_new(int format, int sample_rate, kelvomar_write_fn write,
                                            void* user, kelvomar_encoder** out) {
    if (out == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: no place for it");
    *out = nullptr;
    if (write == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: no write callback");
    const int checked = check_format(format, sample_rate);
    if (checked != KELVOMAR_OK) return checked;
    auto* e = new (std::nothrow) kelvomar_encoder;
    if (e == nullptr) return status_fail(KELVOMAR_ERR_NO_MEMORY, "encoder: out of memory");
    e->write = write;
    e->user = user;
    // sink.patch stays null here, so backends write their stream form, such as a WAV header with
    // placeholder sizes.
    e->sink.append = host_append;
    return start(e, format, sample_rate, out);
}

extern "C" TTS_API int kelvomar_encoder_open_file(int format, int sample_rate, const char* path,
                                                  kelvomar_encoder** out) {
    if (out == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: no place for it");
    *out = nullptr;
    if (path == nullptr || path[0] == '\0')
        return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: no path");
    const int checked = check_format(format, sample_rate);
    if (checked != KELVOMAR_OK) return checked;
    auto* e = new (std::nothrow) kelvomar_encoder;
    if (e == nullptr) return status_fail(KELVOMAR_ERR_NO_MEMORY, "encoder: out of memory");
    e->path = path;
    // Takes the handle's own copy of the path, since the caller's string need not outlive this
    // call. The error below prints the caller's path because the handle is already deleted.
    if (atomic_file_begin(&e->file, e->path.c_str()) != 0) {
        delete e;
        return status_fail(KELVOMAR_ERR_FILE, "cannot create file: %s", path);
    }
    // Set only after the file has begun, so the delete above does not abort a file that was never
    // opened.
    e->to_file = true;
    e->sink.append = file_append;
    // A pipe or FIFO written in place cannot seek: its sizes stay a stream's.
    e->sink.patch = atomic_file_seekable(&e->file) ? file_patch : nullptr;
    return start(e, format, sample_rate, out);
}

extern "C" TTS_API int kelvomar_encoder_write(kelvomar_encoder* encoder, const int16_t* samples,
                                              size_t count) {
    if (encoder == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: none");
    if (samples == nullptr && count > 0)
        return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: no samples");
    const int state = ended(encoder);
    // An empty write reports the stream's state but does not reach the backend.
    if (state != KELVOMAR_OK || count == 0) return state;
    return keep(encoder, encoder->backend->write(encoder->state, samples, count));
}

extern "C" TTS_API int kelvomar_encoder_finish(kelvomar_encoder* encoder) {
    if (encoder == nullptr) return status_fail(KELVOMAR_ERR_ARGUMENT, "encoder: none");
    const int state = ended(encoder);
    if (state != KELVOMAR_OK) return state;
    const int result = keep(encoder, encoder->backend->finish(encoder->state));
    if (result != KELVOMAR_OK) return result;
    // Set before the commit, so after a failed commit further calls are refused as already
    // finished instead of encoding into the file again.
    encoder->finished = true;
    if (!encoder->to_file) return KELVOMAR_OK;
    switch (atomic_file_commit(&encoder->file)) {
        case ATOMIC_FILE_OK:
            return KELVOMAR_OK;
        case ATOMIC_FILE_WRITE_FAILED:
            return status_fail(KELVOMAR_ERR_FILE, "cannot write file: %s", encoder->path.c_str());
        case ATOMIC_FILE_REPLACE_FAILED:
            break;
    }
    return status_fail(KELVOMAR_ERR_FILE, "cannot put the file in place: %s",
                       encoder->path.c_str());
}

extern "C" TTS_API void kelvomar_encoder_free(kelvomar_encoder* encoder) {
    // Freeing before a finish abandons the stream: a file is aborted, not committed. Null is
    // accepted.
    delete encoder;
}
