"""Batch manifests: rows read from JSON Lines (one object a line) or from a
table with a header line (id|text, the delimiter the header's: '|', tab or
','), each with its line number; as the command line's batch reads them."""

import csv
import json

FIELDS = ("id", "text", "ssml", "voice", "speaker", "rate", "format")


class Row(dict):
    """One row: line, id, text, ssml (bool), voice, speaker, rate, format."""


def _new_row(line):
    return Row(line=line, id=str(line), text="", ssml=False, voice="", speaker=None, rate=1.0,
               format="")


def _set(row, name, value):
    if name in ("text", "ssml"):
        if row["text"] and value:
            raise ValueError("give text or ssml, not both")
        if value or not row["text"]:
            row["text"], row["ssml"] = value, name == "ssml"
    elif name == "rate":
        if value != "":
            try:
                row["rate"] = float(value)
            except ValueError:
                raise ValueError(f"rate needs a number, not {value!r}") from None
    elif name == "speaker":
        row["speaker"] = value if value != "" else None
    elif name in ("id", "voice", "format"):
        if value != "":
            row[name] = str(value)


def _json_row(text, line):
    try:
        obj = json.loads(text)
    except json.JSONDecodeError as e:
        raise ValueError(f"at byte {e.pos + 1}: {e.msg}") from None
    if not isinstance(obj, dict):
        raise ValueError("an object was expected")
    row = _new_row(line)
    for name, value in obj.items():
        if name not in FIELDS or value is None:
            continue
        if isinstance(value, (dict, list)):
            raise ValueError(f"'{name}' holds an object or array")
        if name in ("text", "ssml", "voice", "format") and not isinstance(value, str):
            raise ValueError(f"'{name}' needs a string")
        if name in ("id", "speaker") and isinstance(value, bool):
            raise ValueError(f"'{name}' needs a string or a number")
        if name == "rate" and (isinstance(value, bool) or not isinstance(value, (int, float))):
            raise ValueError("'rate' needs a number")
        if name == "id" and value == "":
            raise ValueError("the id is empty")
        _set(row, name, value)
    if "text" not in obj and "ssml" not in obj:
        raise ValueError("no text or ssml")
    return row


def _split(text, delimiter):
    # Only a comma-separated table quotes; corpora's pipe and tab tables
    # hold quotes as text.
    if delimiter != ",":
        return [f.strip(" \t") for f in text.split(delimiter)]
    fields = next(csv.reader([text], skipinitialspace=True, strict=True))
    return [f.strip(" \t") for f in fields]


def read_manifest(path):
    """(rows, problems): the rows without problems, and every problem as
    (line, why). Raises OSError when the file cannot be read."""
    rows, problems = [], []
    table = None
    json_lines = None
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    for number, raw in enumerate(data.split(b"\n"), 1):
        text = raw.rstrip(b"\r").decode("utf-8", errors="replace")
        if not text.strip(" \t"):
            continue
        try:
            if json_lines is None:
                json_lines = text.strip(" \t").startswith("{")
                if not json_lines:
                    delimiter = next((c for c in "|\t," if c in text), None)
                    if delimiter is None:
                        raise ValueError("the first line is neither a JSON object nor a header "
                                         "such as id|text")
                    columns = _split(text, delimiter)
                    if "text" not in columns and "ssml" not in columns:
                        raise ValueError("the header has no column text (or ssml)")
                    table = (delimiter, columns)
                    continue
            if json_lines:
                row = _json_row(text, number)
            else:
                delimiter, columns = table
                fields = _split(text, delimiter)
                if len(fields) != len(columns):
                    raise ValueError(f"{len(fields)} fields, the header has {len(columns)}")
                row = _new_row(number)
                for name, value in zip(columns, fields):
                    if name == "speaker" and value.lstrip("-").isdigit():
                        value = int(value)  # a number cell is a number, as on the command line
                    if name in FIELDS:
                        _set(row, name, value)
        except (ValueError, csv.Error) as e:
            problems.append((number, str(e)))
            if table is None and not json_lines:
                break
            continue
        rows.append(row)
    return rows, problems
