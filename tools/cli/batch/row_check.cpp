// The checks of each row, and of the rows together (ids and output names
// once each).
#include "tools/cli/batch/row_check.h"

#include <cctype>
#include <cstring>
#include <map>

#include "tools/cli/numbers.h"

namespace {

bool is_blank(const std::string& text) {
    // An empty text counts as blank too. The cast is needed because isspace is undefined for
    // negative values, which the bytes of UTF-8 text can be where char is signed.
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// An id becomes a file name inside the output directory: it may name no
// other directory, no hidden file, and nothing some file system refuses.
std::string id_problem(const std::string& id) {
    // The limit is in bytes: 100 characters of two bytes each just fit.
    if (id.size() > 200) return "is longer than 200 bytes";
    // This refuses ".." along with the hidden names.
    if (id[0] == '.') return "begins with '.'";
    for (const char c : id) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
        // strchr also finds the terminator of its list, so a zero byte would match here; the
        // control character test before it catches that byte first.
        if (std::strchr("/\\:*?\"<>|", c)) return std::string("holds '") + c + "'";
    }
    return std::string();
}

// Output names are compared as a case-blind file system would compare them.
std::string folded(const std::string& name) {
    // The folded copy serves only as a key for comparing, and the job keeps the name as the row
    // spelled it.
    std::string out = name;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

kelvomar_voice* find_voice(const std::vector<kelvomar_voice*>& voices, const std::string& id) {
    // Without any voices this gives null, which check_row reports as a problem like an unknown id.
    if (id.empty()) return voices.empty() ? nullptr : voices[0];
    for (kelvomar_voice* v : voices)
        if (id == kelvomar_voice_id(v)) return v;
    return nullptr;
}

std::string voice_ids(const std::vector<kelvomar_voice*>& voices) {
    std::string s;
    for (const kelvomar_voice* v : voices)
        s += (s.empty() ? "" : ", ") + std::string(kelvomar_voice_id(v));
    return s;
}

// The speaker's number, or a problem.
std::string resolve_speaker(const BatchRow& row, const kelvomar_voice* voice, int* speaker) {
    // *speaker is left alone here, so the job keeps its initial -1.
    if (row.speaker.empty()) return std::string();
    const std::string voice_id = kelvomar_voice_id(voice);
    if (row.speaker_is_number) {
        int64_t n = 0;
        const int count = kelvomar_voice_speaker_count(voice);
        // Numbers run from -1 to one below the count: a voice with 4 speakers takes -1 to 3.
        if (!cli_parse_whole(row.speaker, -1, count - 1, &n))
            return "the voice " + voice_id + " has no speaker " + row.speaker + " (it has " +
                   std::to_string(count) + ")";
        *speaker = static_cast<int>(n);
        return std::string();
    }
    *speaker = kelvomar_voice_speaker_id(voice, row.speaker.c_str());
    if (*speaker < 0) return "the voice " + voice_id + " has no speaker '" + row.speaker + "'";
    return std::string();
}

// The row's job, or a problem.
std::string check_row(const BatchRow& row, const std::vector<kelvomar_voice*>& voices,
                      int default_format, BatchJob* job) {
    // The checks stop at the first problem, so a row adds at most one line to the errors.
    if (is_blank(row.text)) return "the text is empty";
    const std::string bad_id = id_problem(row.id);
    if (!bad_id.empty()) return "the id '" + row.id + "' " + bad_id + ": it names the output file";
    // The job points into the caller's vector, so the rows must neither be destroyed nor move in
    // memory while the jobs are in use.
    job->row = &row;
    job->voice = find_voice(voices, row.voice);
    if (!job->voice)
        return "no voice '" + row.voice + "' (the voices are " + voice_ids(voices) + ")";
    const std::string speaker = resolve_speaker(row, job->voice, &job->speaker);
    if (!speaker.empty()) return speaker;
    // Written as a negated range so that NaN is refused: it fails both comparisons, while testing
    // for below or above the limits would let it through.
    if (!(row.rate >= KELVOMAR_RATE_MIN && row.rate <= KELVOMAR_RATE_MAX))
        return "rate needs a number from " + cli_format_number(KELVOMAR_RATE_MIN) + " to " +
               cli_format_number(KELVOMAR_RATE_MAX) + ", not " + cli_format_number(row.rate);
    job->format = default_format;
    if (!row.format.empty()) {
        job->format = kelvomar_format_from_name(row.format.c_str());
        if (job->format < 0) return "no format '" + row.format + "' (wav, pcm, flac, opus, mp3)";
    }
    // The default format passes through this test too, so a run whose default cannot be written
    // gets a problem for each row that relies on it.
    if (!kelvomar_format_available(job->format))
        return std::string("this build of the library cannot write ") +
               kelvomar_format_name(job->format);
    job->file = row.id + "." + kelvomar_format_name(job->format);
    return std::string();
}

}  // namespace

void batch_check_rows(const std::vector<BatchRow>& rows, const std::vector<kelvomar_voice*>& voices,
                      int default_format, std::vector<BatchJob>* jobs,
                      std::vector<std::string>* errors) {
    std::map<std::string, int> id_lines;
    std::map<std::string, int> file_lines;
    for (const BatchRow& row : rows) {
        BatchJob job;
        std::string problem = check_row(row, voices, default_format, &job);
        if (problem.empty()) {
            // emplace keeps an existing entry, so a clash names the line that used the id or file
            // first. Rows that already had a problem are not entered and cannot cause a clash.
            const auto id = id_lines.emplace(row.id, row.line);
            const auto file = file_lines.emplace(folded(job.file), row.line);
            if (!id.second)
                problem = "the id '" + row.id + "' is line " + std::to_string(id.first->second) +
                          "'s too";
            else if (!file.second)
                problem = "the output " + job.file + " is line " +
                          std::to_string(file.first->second) + "'s too";
        }
        if (!problem.empty()) {
            errors->push_back(std::to_string(row.line) + ": " + problem);
            continue;
        }
        jobs->push_back(job);
    }
}
