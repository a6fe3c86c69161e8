// The output manifest: read for a resume, repaired, appended to.
#include "tools/cli/batch/results.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "tools/cli/batch/json_line.h"
#include "tools/cli/json.h"

namespace {

// The length of path's whole lines: up to and with its last newline.
bool whole_length(const std::string& path, uint64_t* length, uint64_t* size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 16);
    *length = *size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        // The last newline seen in any block wins. For "ab\ncd" length ends at 3 and size at 5,
        // and the difference is the torn tail.
        for (std::streamsize i = 0; i < n; ++i)
            if (buffer[static_cast<size_t>(i)] == '\n')
                *length = *size + static_cast<uint64_t>(i) + 1;
        *size += static_cast<uint64_t>(n);
    }
    // The last read normally comes up short and sets the end and fail flags, after its bytes were
    // counted through gcount. Only the bad flag means a real read error.
    return !in.bad();
}

// 36000 samples at 24000 a second give "1.500"; a rate of 0 gives "0.000" instead of a division by
// zero.
std::string seconds_text(uint64_t samples, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate > 0 ? static_cast<double>(samples) / rate : 0.0);
    return text;
}

}  // namespace

BatchResults::~BatchResults() {
    if (file) std::fclose(file);
}

// The row check refuses control characters in ids, so the newline cannot occur inside the id of a
// checked row, and two different pairs cannot share a key.
std::string batch_result_key(const std::string& id, const std::string& file) {
    return id + '\n' + file;
}

bool batch_results_done(const std::string& path, std::set<std::string>* done) {
    std::error_code ec;
    // A missing file is a success with nothing added; only a failed lookup sets ec and returns
    // false.
    if (!std::filesystem::exists(path, ec)) return !ec;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline meets the end of the file only when no newline closed the line.
        // batch_results_open cuts away the same tail, so both agree on which lines exist.
        if (in.eof()) break;  // no newline after it: torn
        std::vector<JsonMember> members;
        std::string error;
        // A whole line that does not parse is skipped, and the rest of the file still counts.
        if (!json_read_line_object(line, &members, &error)) continue;
        std::string id, file;
        bool failed = false;
        for (const JsonMember& m : members) {
            if (m.name == "id") id = m.text;
            if (m.name == "file") file = m.text;
            if (m.name == "error") failed = true;
        }
        // An error line removes nothing, so a row that failed in one run and succeeded in another
        // counts as done whichever line comes first.
        if (!failed && !id.empty() && !file.empty()) done->insert(batch_result_key(id, file));
    }
    return !in.bad();
}

bool batch_results_open(BatchResults* r, const std::string& path, std::string* error) {
    r->path = path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        uint64_t length = 0, size = 0;
        if (!whole_length(path, &length, &size)) {
            *error = std::strerror(errno);
            return false;
        }
        // A file that ends in a newline is left untouched; one without any newline is cut to
        // nothing.
        if (length != size) std::filesystem::resize_file(path, length, ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
    }
    // Opened only after the cut, in append mode, which creates a missing file and puts each write
    // at the end.
    r->file = std::fopen(path.c_str(), "ab");
    if (!r->file) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool batch_results_append(BatchResults* r, const BatchResult& x) {
    std::string line = "{\"id\":" + json_string(x.id) + ",\"line\":" + std::to_string(x.line);
    if (!x.voice.empty()) line += ",\"voice\":" + json_string(x.voice);
    // A failed row gets an error member and no file, and batch_results_done needs the opposite to
    // count a row as done.
    if (x.error.empty()) {
        line += ",\"file\":" + json_string(x.file) +
                ",\"duration\":" + seconds_text(x.samples, x.sample_rate) +
                ",\"samples\":" + std::to_string(x.samples) +
                ",\"sample_rate\":" + std::to_string(x.sample_rate) +
                ",\"sentences\":" + std::to_string(x.sentences) +
                ",\"split\":" + std::to_string(x.split);
    } else {
        line += ",\"error\":" + json_string(x.error);
    }
    line += "}\n";
    // The line is built before the lock is taken, so the workers wait for each other only during
    // the write.
    std::lock_guard<std::mutex> lock(r->mutex);
    // After a failed write the file may end in half a line, and another line would be glued to it.
    // Nothing more is appended, and the next open cuts the tail.
    if (r->failed) return false;
    // One write of the whole line, flushed: a run ended now leaves either
    // the line or a torn end that the next run cuts away.
    if (std::fwrite(line.data(), 1, line.size(), r->file) != line.size() ||
        std::fflush(r->file) != 0)
        r->failed = true;
    return !r->failed;
}
