"""batch(): a manifest's rows spoken into files of their own, each complete
or absent, with an output manifest (manifest.jsonl in the output directory)
appended as rows end; run again, it speaks only the rows not done. In this
process, or on a Dask cluster (client=) with one voice per worker process.
The same rows, checks, files and output lines as `kelvomar-tts batch`."""

import ctypes
import json
import os
import re

from . import _native_api
from ._library import TtsError
from ._manifest import read_manifest

RESULTS_NAME = "manifest.jsonl"
RATE_MIN, RATE_MAX = 0.2, 10.0
_BAD_ID = re.compile(r'[\x00-\x1f\x7f/\\:*?"<>|]')


class ManifestError(TtsError):
    """The manifest's problems, as [(line, why)], found before anything was spoken."""

    def __init__(self, path, problems):
        self.path, self.problems = path, sorted(problems, key=lambda p: p[0])
        lines = "\n".join(f"{path}:{line}: {why}" for line, why in self.problems)
        super().__init__(f"{len(problems)} problem(s) in {path}; nothing was spoken\n{lines}")


def _voice_facts(voice):
    return {"sample_rate": voice.sample_rate, "speakers": voice.speakers}


def check_rows(rows, voices, default_format="wav"):
    """(jobs, problems): each row with its voice id, speaker, format and file
    name, checked against voices ({id: facts} with "speakers", the first the
    default), ids and output names once each."""
    jobs, problems, ids, files = [], [], {}, {}
    first = next(iter(voices), None)
    formats = ("wav", "pcm", "flac", "opus", "mp3")
    for row in rows:
        line, rid = row["line"], row["id"]
        why = None
        voice = row["voice"] or first
        speaker = row["speaker"]
        fmt = (row["format"] or default_format).lower()
        fmt = "opus" if fmt == "ogg" else fmt
        if not row["text"].strip():
            why = "the text is empty"
        elif len(rid.encode()) > 200:
            why = f"the id '{rid}' is longer than 200 bytes: it names the output file"
        elif rid.startswith(".") or _BAD_ID.search(rid):
            why = f"the id '{rid}' cannot name a file: it names the output file"
        elif voice not in voices:
            why = f"no voice '{row['voice']}' (the voices are {', '.join(voices)})"
        elif not (RATE_MIN <= row["rate"] <= RATE_MAX):
            why = f"rate needs a number from 0.2 to 10, not {row['rate']:g}"
        elif fmt not in formats:
            why = f"no format '{row['format']}' (wav, pcm, flac, opus, mp3)"
        else:
            names = voices[voice]["speakers"]
            if isinstance(speaker, str) and speaker not in names:
                why = f"the voice {voice} has no speaker '{speaker}'"
            elif isinstance(speaker, (int, float)) and not -1 <= speaker < len(names):
                why = f"the voice {voice} has no speaker {speaker} (it has {len(names)})"
        if why is None:
            file = f"{rid}.{fmt}"
            if rid in ids:
                why = f"the id '{rid}' is line {ids[rid]}'s too"
            elif file.lower() in files:
                why = f"the output {file} is line {files[file.lower()]}'s too"
            else:
                ids[rid], files[file.lower()] = line, line
                jobs.append(dict(row, voice=voice, file=file, format=fmt))
                continue
        problems.append((line, why))
    return jobs, problems


def done_keys(results_path):
    """The (id, file) pairs the output manifest records as done, from its
    whole lines (a torn last line does not count)."""
    try:
        with open(results_path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return set()
    done = set()
    for raw in data.split(b"\n")[:-1]:
        try:
            line = json.loads(raw)
        except ValueError:
            continue
        if isinstance(line, dict) and "error" not in line and line.get("file"):
            done.add((line.get("id"), line["file"]))
    return done


class Results:
    """The output manifest, opened for appending with a torn last line cut
    away; each line written whole and flushed as its row ends."""

    def __init__(self, path):
        self.path = path
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            whole = data.rfind(b"\n") + 1
            if whole != len(data):
                os.truncate(path, whole)
        self._file = open(path, "ab")

    def append(self, result):
        self._file.write((json.dumps(result, separators=(",", ":"), ensure_ascii=False)
                          + "\n").encode())
        self._file.flush()

    def close(self):
        self._file.close()


def speak_row(voice, job, out_dir):
    """Speaks one job into out_dir/job["file"] with voice; its output line."""
    lib = voice._lib
    result = {"id": job["id"], "line": job["line"], "voice": job["voice"]}
    path = os.fsencode(os.path.join(out_dir, job["file"]))
    speaker = job["speaker"]
    # Said outright, as the CLI does: a text row that begins with "<speak" is
    # plain text, an ssml row markup.
    params = voice._synth_params(None if speaker is None else speaker, job["rate"], None, None,
                                 0.2, 1.0, ssml=bool(job["ssml"]))
    counts = {"samples": 0, "sentences": 0, "split": 0, "last_split": -1}
    rate = voice.sample_rate
    encoder = ctypes.c_void_p()
    code = lib.kelvomar_format_from_name(job["format"].encode())
    status = lib.kelvomar_encoder_open_file(code, rate, path, ctypes.byref(encoder))
    try:
        if status != 0:
            raise _native_api.failure(lib, "cannot write the output", status)

        def consume(chunk):
            if chunk.is_last:
                counts["sentences"] = chunk.sentence_count
            if chunk.split_parts > 0 and chunk.sentence_index != counts["last_split"]:
                counts["split"] += 1
                counts["last_split"] = chunk.sentence_index
            status = lib.kelvomar_encoder_write(encoder, chunk.samples, chunk.sample_count)
            if status != 0:
                raise _native_api.failure(lib, "cannot write the output", status)
            counts["samples"] += chunk.sample_count
            return True

        voice._synthesize_into(job["text"].encode(), params, consume)
        status = lib.kelvomar_encoder_finish(encoder)
        if status != 0:
            raise _native_api.failure(lib, "cannot write the output", status)
    except TtsError as e:
        result["error"] = str(e)
        return result
    finally:
        lib.kelvomar_encoder_free(encoder)  # without a finish: no file
    result.update(file=job["file"], duration=round(counts["samples"] / rate, 3),
                  samples=counts["samples"], sample_rate=rate, sentences=counts["sentences"],
                  split=counts["split"])
    return result


def plan(manifest, out_dir, voices, default_format="wav"):
    """(jobs to speak, rows done before) after every check; raises
    ManifestError listing every problem by line."""
    rows, problems = read_manifest(manifest)
    jobs, more = check_rows(rows, voices, default_format)
    problems += more
    if problems:
        raise ManifestError(manifest, problems)
    done = done_keys(os.path.join(out_dir, RESULTS_NAME))
    todo = [j for j in jobs if not ((j["id"], j["file"]) in done
                                    and os.path.isfile(os.path.join(out_dir, j["file"])))]
    return todo, len(jobs) - len(todo)


def batch(manifest, out_dir, models, *, client=None, threads=1, espeak_data=None,
          default_format="wav", fail_fast=False, on_result=None):
    """Speaks every row of manifest not done yet into out_dir and returns
    (rows spoken now, rows failed, rows done before).

    models:  voice model paths (each with its .json beside it); rows name a
             voice by its id (the file name without .onnx), the first is the
             default.
    client:  a dask.distributed Client: rows run on its workers, each worker
             process loading every voice once (a worker plugin); out_dir
             must be the same directory for them all (a shared file system).
             None: in this process.
    threads: ONNX Runtime threads per model run.
    on_result(line) is called here for each row's output line as it ends.
    A failed row is recorded with its error and the run goes on, unless
    fail_fast. Raises ManifestError before anything is spoken when a row has
    a problem."""
    from ._voice import Voice
    models = [os.path.abspath(os.fspath(m)) for m in models]
    out_dir = os.path.abspath(os.fspath(out_dir))
    if not models:
        raise ValueError("batch() needs at least one voice model")
    # The checks need the voices' speakers: read from voices loaded here
    # once, which also speak the rows when there is no cluster.
    voices = {}
    try:
        for model in models:
            v = Voice(model, espeak_data=espeak_data, threads=threads)
            if v.id in voices:
                v.close()
                raise ValueError(f"two voices with the id {v.id!r}")
            voices[v.id] = v
        todo, before = plan(manifest, out_dir, {i: _voice_facts(v) for i, v in voices.items()},
                            default_format)
        os.makedirs(out_dir, exist_ok=True)
        results = Results(os.path.join(out_dir, RESULTS_NAME))
        try:
            if client is None:
                outcome = (speak_row(voices[j["voice"]], j, out_dir) for j in todo)
            else:
                for v in voices.values():
                    v.close()  # each worker process loads its own
                from ._batch_dask import run_on_cluster
                outcome = run_on_cluster(client, todo, out_dir, models, threads, espeak_data)
            spoken, failed = _record(outcome, results, fail_fast, on_result)
        finally:
            results.close()
    finally:
        for v in voices.values():
            v.close()
    return spoken, failed, before


def _record(outcome, results, fail_fast, on_result):
    spoken = failed = 0
    for line in outcome:
        results.append(line)  # as each row ends: what a later run resumes from
        if on_result is not None:
            on_result(line)
        if "error" in line:
            failed += 1
            if fail_fast:
                outcome.close()  # a cluster cancels the rows not yet done
                break
        else:
            spoken += 1
    return spoken, failed
