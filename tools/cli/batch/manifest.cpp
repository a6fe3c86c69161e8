// Reading a manifest's rows: JSON Lines or a delimited table, each row's
// fields checked for their kind here; what they name is checked later,
// against the loaded voices (row_check.h).
#include "tools/cli/batch/manifest.h"

#include <fstream>

#include "tools/cli/batch/json_line.h"
#include "tools/cli/numbers.h"

namespace {

std::string at_line(int line, const std::string& why) {
    return std::to_string(line) + ": " + why;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A field's value, whatever table it came from. Empty id and speaker mean
// "not given", as an empty table cell does.
bool set_field(BatchRow* row, const std::string& name, const std::string& value, bool is_number,
               std::string* error) {
    if (name == "id") {
        row->id = value;
    } else if (name == "text" || name == "ssml") {
        if (!row->text.empty() && !value.empty()) {
            *error = "give text or ssml, not both";
            return false;
        }
        if (!value.empty() || row->text.empty()) {
            row->text = value;
            row->ssml = name == "ssml";
        }
    } else if (name == "voice") {
        row->voice = value;
    } else if (name == "speaker") {
        row->speaker = value;
        row->speaker_is_number = is_number;
    } else if (name == "rate") {
        if (value.empty()) return true;
        if (!cli_parse_decimal(value, &row->rate)) {
            *error = "rate needs a number, not '" + value + "'";
            return false;
        }
    } else if (name == "format") {
        row->format = value;
    }
    // Other fields (a corpus's normalised text, a speaker's age) are the
    // manifest's own business.
    return true;
}

bool is_known_string_field(const std::string& name) {
    return name == "text" || name == "ssml" || name == "voice" || name == "format";
}

bool read_json_row(const std::string& line, BatchRow* row, std::string* error) {
    std::vector<JsonMember> members;
    if (!json_read_line_object(line, &members, error)) return false;
    bool has_text = false;
    for (const JsonMember& m : members) {
        if (m.kind == JSON_VALUE_NULL) continue;
        const bool number = m.kind == JSON_VALUE_NUMBER;
        if (is_known_string_field(m.name) && m.kind != JSON_VALUE_STRING) {
            *error = "'" + m.name + "' needs a string";
            return false;
        }
        if ((m.name == "id" || m.name == "speaker") && m.kind == JSON_VALUE_BOOL) {
            *error = "'" + m.name + "' needs a string or a number";
            return false;
        }
        if (m.name == "rate" && !number) {
            *error = "'rate' needs a number";
            return false;
        }
        if (m.name == "id" && m.text.empty()) {
            *error = "the id is empty";
            return false;
        }
        has_text = has_text || m.name == "text" || m.name == "ssml";
        if (!set_field(row, m.name, m.text, number, error)) return false;
    }
    if (!has_text) {
        *error = "no text or ssml";
        return false;
    }
    return true;
}

// The first of '|', tab and ',' in the header line: corpora of the first
// kind hold commas in their texts, CSV files may hold pipes.
char header_delimiter(const std::string& header) {
    for (const char c : {'|', '\t', ','})
        if (header.find(c) != std::string::npos) return c;
    return '\0';
}

// A line's fields. Only a comma-separated table quotes ("a, b" and "" for a
// quote); pipe and tab tables hold quotes as text, as corpora write them.
bool split_fields(const std::string& line, char delimiter, std::vector<std::string>* fields,
                  std::string* error) {
    fields->clear();
    std::string field;
    bool quoted = false;
    bool was_quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == delimiter) {
            fields->push_back(was_quoted ? field : trimmed(field));
            field.clear();
            was_quoted = false;
        } else if (c == '"' && delimiter == ',' && trimmed(field).empty()) {
            field.clear();
            quoted = was_quoted = true;
        } else {
            field += c;
        }
    }
    if (quoted) {
        *error = "a quoted field does not end on its line";
        return false;
    }
    fields->push_back(was_quoted ? field : trimmed(field));
    return true;
}

struct Table {
    char delimiter = '\0';
    std::vector<std::string> columns;
};

bool read_header(const std::string& line, Table* table, std::string* error) {
    table->delimiter = header_delimiter(line);
    if (table->delimiter == '\0') {
        *error =
            "the first line is neither a JSON object nor a header such as id|text (columns "
            "separated by '|', tab or ',')";
        return false;
    }
    if (!split_fields(line, table->delimiter, &table->columns, error)) return false;
    bool has_text = false;
    for (size_t i = 0; i < table->columns.size(); ++i) {
        const std::string& name = table->columns[i];
        has_text = has_text || name == "text" || name == "ssml";
        for (size_t j = 0; j < i; ++j)
            if (table->columns[j] == name && !name.empty()) {
                *error = "the header names the column '" + name + "' twice";
                return false;
            }
    }
    if (!has_text) {
        *error = "the header has no column text (or ssml)";
        return false;
    }
    return true;
}

bool read_table_row(const Table& table, const std::string& line, BatchRow* row,
                    std::string* error) {
    std::vector<std::string> fields;
    if (!split_fields(line, table.delimiter, &fields, error)) return false;
    if (fields.size() != table.columns.size()) {
        *error = std::to_string(fields.size()) + " fields, the header has " +
                 std::to_string(table.columns.size());
        return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = table.columns[i];
        // A cell is text; a speaker cell that is a whole number is a number,
        // as on the command line.
        int64_t n = 0;
        const bool number = name == "speaker" && cli_parse_whole(fields[i], -1, 1 << 30, &n);
        if (!set_field(row, name, fields[i], number, error)) return false;
    }
    return true;
}

}  // namespace

bool batch_read_manifest(const std::string& path, std::vector<BatchRow>* rows,
                         std::vector<std::string>* errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors->push_back("cannot read the manifest");
        return false;
    }
    Table table;
    bool json = false;
    bool started = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (trimmed(line).empty()) continue;
        std::string error;
        if (!started) {
            started = true;
            json = trimmed(line)[0] == '{';
            if (!json) {
                if (!read_header(line, &table, &error)) {
                    errors->push_back(at_line(number, error));
                    return true;
                }
                continue;
            }
        }
        BatchRow row;
        row.line = number;
        const bool ok =
            json ? read_json_row(line, &row, &error) : read_table_row(table, line, &row, &error);
        if (!ok) {
            errors->push_back(at_line(number, error));
            continue;
        }
        if (row.id.empty()) row.id = std::to_string(number);
        rows->push_back(row);
    }
    if (in.bad()) {
        errors->push_back("cannot read the manifest");
        return false;
    }
    return true;
}
