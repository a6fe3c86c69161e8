"""batch(): a manifest in this process and on a local Dask cluster of two
worker processes (loopback only), the same files byte for byte as the
command line's batch; resumed runs, checks before any speech, failed rows."""

import json
import os
import subprocess

import pytest

from conftest import DEMO_VOICE, isolated, read_wav

distributed = pytest.importorskip("distributed")

ROWS = [{"id": "r%02d" % i, "text": "Row number %d. It has a second sentence." % i}
        for i in range(24)]


def write_manifest(path, rows):
    with open(path, "w") as f:
        for row in rows:
            f.write(json.dumps(row) + "\n")


def lines_of(out_dir):
    with open(os.path.join(out_dir, "manifest.jsonl"), "rb") as f:
        return [json.loads(raw) for raw in f.read().split(b"\n")[:-1]]


def files_of(out_dir):
    return {name: open(os.path.join(out_dir, name), "rb").read()
            for name in os.listdir(out_dir) if name != "manifest.jsonl"}


def local_cluster():
    """Two worker processes of one thread each, everything on loopback."""
    cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=40)
    client = distributed.Client(cluster, timeout=60)
    return cluster, client


def cli_path():
    library = os.environ.get("KELVOMAR_TTS_LIBRARY", "")
    return os.path.join(os.path.dirname(library), "kelvomar-tts")


@isolated
def test_a_local_cluster_makes_the_files_one_process_and_the_cli_make(tmp_path):
    from kelvomar_tts import batch
    manifest = tmp_path / "rows.jsonl"
    write_manifest(manifest, ROWS)
    assert batch(manifest, tmp_path / "here", [DEMO_VOICE]) == (len(ROWS), 0, 0)

    cluster, client = local_cluster()
    with cluster, client:
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all(w.startswith("tcp://127.0.0.1:") for w in workers)
        seen = []
        assert batch(manifest, tmp_path / "cluster", [DEMO_VOICE], client=client,
                     on_result=seen.append) == (len(ROWS), 0, 0)
        # Both processes spoke, each with its own voice, loaded once.
        pids = client.run(os.getpid)
        loads = client.run(lambda dask_worker: len(dask_worker.kelvomar_voices))
        assert len(set(pids.values())) == 2 and set(loads.values()) == {1}
    assert sorted(line["id"] for line in seen) == [r["id"] for r in ROWS]

    cli = cli_path()
    assert os.access(cli, os.X_OK), cli
    subprocess.run([cli, "batch", str(manifest), "--out", str(tmp_path / "cli"), "--model",
                    str(DEMO_VOICE), "--quiet"], check=True, timeout=120)

    here = files_of(tmp_path / "here")
    assert sorted(here) == sorted(r["id"] + ".wav" for r in ROWS)
    assert files_of(tmp_path / "cluster") == here
    assert files_of(tmp_path / "cli") == here
    facts = ("id", "file", "samples", "sample_rate", "sentences", "split", "duration")
    by_id = [{k: line[k] for k in facts} for line in sorted(lines_of(tmp_path / "cluster"),
                                                            key=lambda l: l["id"])]
    cli_lines = [{k: line[k] for k in facts} for line in sorted(lines_of(tmp_path / "cli"),
                                                               key=lambda l: l["id"])]
    assert by_id == cli_lines


@isolated
def test_a_cluster_run_again_speaks_only_what_is_not_done(tmp_path):
    from kelvomar_tts import batch
    manifest = tmp_path / "rows.jsonl"
    rows = ROWS[:8] + [{"id": "bad", "ssml": "<speak>never closed"}]
    write_manifest(manifest, rows)
    out = tmp_path / "out"
    cluster, client = local_cluster()
    with cluster, client:
        assert batch(manifest, out, [DEMO_VOICE], client=client) == (8, 1, 0)
        failed = [line for line in lines_of(out) if "error" in line]
        assert [line["id"] for line in failed] == ["bad"] and "markup" in failed[0]["error"]
        assert not (out / "bad.wav").exists()
        # A file lost, a torn line: those rows and the failed one again, no other.
        os.remove(out / "r03.wav")
        with open(out / "manifest.jsonl", "ab") as f:
            f.write(b'{"id":"r05","file":"r0')
        before = len(lines_of(out))
        assert batch(manifest, out, [DEMO_VOICE], client=client) == (1, 1, 7)
    again = lines_of(out)[before:]
    assert sorted(line["id"] for line in again) == ["bad", "r03"]
    assert read_wav(out / "r03.wav")[3] == [line for line in again if line["id"] == "r03"][0][
        "samples"]


@isolated
def test_every_problem_is_raised_by_line_before_anything_is_spoken(tmp_path):
    from kelvomar_tts import ManifestError, batch
    manifest = tmp_path / "rows.csv"
    manifest.write_text("id|text\na|One.\na|The same id.\nb|  \nc/d|A path.\ne|Fine.|extra\n")
    with pytest.raises(ManifestError) as raised:
        batch(manifest, tmp_path / "out", [DEMO_VOICE])
    lines = [line for line, _ in raised.value.problems]
    assert lines == [3, 4, 5, 6], raised.value.problems
    assert "line 2's too" in raised.value.problems[0][1]
    assert not (tmp_path / "out").exists()
