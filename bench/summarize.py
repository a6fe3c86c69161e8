#!/usr/bin/env python3
"""Turns the JSON results of bench/run.sh into the tables of bench/README.md:
medians (wall time), ratios within the same run, throughput and scaling.

    summarize.py RESULTS.json [MORE.json ...]
"""
import json
import sys


def load(paths):
    """Medians of wall time in seconds and the median runs' counters, by case.
    With a single repetition there are no aggregates: the one run is used."""
    median = {}
    counters = {}
    single = {}
    context = None
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        context = context or doc.get("context", {})
        for b in doc["benchmarks"]:
            name = b["run_name"].replace("/real_time", "")
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
                median[name] = b["real_time"] * scale
                counters[name] = b
            elif b.get("run_type") == "iteration":
                single[name] = (b["real_time"] * scale, b)
    for name, (value, b) in single.items():
        if name not in median:
            median[name] = value
            counters[name] = b
    return median, counters, context


def ms(seconds):
    return f"{seconds * 1e3:.3f} ms"


def us(seconds):
    return f"{seconds * 1e6:.1f} µs"


def pct(x):
    return f"{x * 100:+.1f}%"


def rate(x, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if x >= factor:
            return f"{x / factor:.2f} {prefix}{unit}/s"
    return f"{x:.1f} {unit}/s"


def main():
    t, c, ctx = load(sys.argv[1:])
    texts = ["sentence", "paragraph", "max"]
    text_bytes = {}
    for i, name in enumerate(texts):
        key = f"BM_Phonemize/{i}"
        if key in c:
            text_bytes[name] = c[key]["bytes_per_second"] * t[key]
    out = []
    w = out.append
    w(f"Machine: {ctx.get('num_cpus')} CPUs, load average "
      f"{', '.join(f'{x:.1f}' for x in ctx.get('load_avg', []))} at the start; "
      f"{ctx.get('date', '')}.")
    w("")
    w("Medians of wall time; ratios are taken between medians of the same run.")
    w("")

    # Phonemizer beside bare espeak-ng.
    w("| Text | bytes | codepoints | phonemize | bare espeak-ng | our share | throughput |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for i, name in enumerate(texts):
        p, e = t.get(f"BM_Phonemize/{i}"), t.get(f"BM_EspeakBare/{i}")
        if p is None or e is None:
            continue
        w(f"| {name} | {text_bytes[name]:.0f} | {c[f'BM_Phonemize/{i}']['codepoints']:.0f} "
          f"| {ms(p)} | {ms(e)} | {pct(p / e - 1)} | {rate(text_bytes[name] / p, 'B')} |")
    w("")

    # Encoder.
    w("| Text | codepoints | IDs | encode | per codepoint |")
    w("|---|---:|---:|---:|---:|")
    for i, name in enumerate(texts):
        k = f"BM_Encode/{i}"
        if k in t:
            n = c[k]["codepoints"]
            w(f"| {name} | {n:.0f} | {c[k]['ids']:.0f} | {us(t[k])} | {t[k] / n * 1e9:.1f} ns |")
    w("")

    # Configuration reader.
    w("| Configuration | map entries | load | per entry |")
    w("|---|---:|---:|---:|")
    for arg, label in ((0, "demo voice"), (64, "generated"), (256, "generated"),
                       (512, "generated")):
        k = f"BM_ConfigLoad/{arg}"
        if k in t:
            n = c[k]["entries"]
            w(f"| {label} | {n:.0f} | {us(t[k])} | {t[k] / n * 1e9:.0f} ns |")
    w("")

    # Samples and files.
    dirs = ((0, "disk"), (1, "memory"))
    w("| Audio | samples | peak + conversion | conversion rate |")
    w("|---|---:|---:|---:|")
    for sec in (1, 10, 60):
        n = t.get(f"BM_Normalize/{sec}")
        if n is not None:
            w(f"| {sec} s | {sec * 22050} | {ms(n)} | {rate(sec * 22050 / n, 'samples')} |")
    w("")
    w("| Audio | file system | WAV writer | bare fopen/fwrite/fclose | writer vs bare "
      "| writer rate |")
    w("|---|---|---:|---:|---:|---:|")
    for sec in (1, 10, 60):
        for d, dname in dirs:
            wr, wb = t.get(f"BM_WavWrite/{sec}/{d}"), t.get(f"BM_WavWriteBare/{sec}/{d}")
            if wr is None or wb is None:
                continue
            size = 44 + 2 * sec * 22050
            w(f"| {sec} s | {dname} | {ms(wr)} | {ms(wb)} | {pct(wr / wb - 1)} "
              f"| {rate(size / wr, 'B')} |")
    w("")

    # End to end beside the bare model.
    w("| Text | file system | IDs | audio | tts_to_file | bare espeak-ng | bare model "
      "| rest | rest / model | model per audio second |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    model_per_s = None
    for i, name in enumerate(texts):
        for d, dname in dirs:
            tt, e, m = (t.get(f"BM_TtsToFile/{i}/{d}"), t.get(f"BM_EspeakBare/{i}"),
                        t.get(f"BM_ModelBare/{i}"))
            if tt is None or e is None or m is None:
                continue
            audio = c[f"BM_ModelBare/{i}"]["audio_s"]
            rest = tt - e - m
            if name == "paragraph":
                model_per_s = m / audio
            w(f"| {name} | {dname} | {c[f'BM_ModelBare/{i}']['ids']:.0f} | {audio:.2f} s "
              f"| {ms(tt)} | {ms(e)} | {ms(m)} | {ms(rest)} | {pct(rest / m)} "
              f"| {ms(m / audio)} |")
    w("")

    # Our own work in tts_to_file, summed from the stage cases.
    k = "BM_ModelBare/1"
    if model_per_s and all(x in t for x in ("BM_Phonemize/1", "BM_EspeakBare/1",
                                            "BM_Encode/1", "BM_Normalize/60",
                                            "BM_WavWrite/60/0", "BM_WavWrite/60/1")):
        audio = c[k]["audio_s"]
        parts = [("phonemizer (phonemize - bare espeak-ng)", t["BM_Phonemize/1"] -
                  t["BM_EspeakBare/1"]),
                 ("ID encoder", t["BM_Encode/1"]),
                 (f"peak + conversion, {audio:.1f} s (from the 60 s rate)",
                  t["BM_Normalize/60"] * audio / 60),
                 (f"WAV writer to memory, {audio:.1f} s (from the 60 s rate)",
                  t["BM_WavWrite/60/1"] * audio / 60)]
        total = sum(v for _, v in parts)
        disk = t["BM_WavWrite/60/0"] * audio / 60
        w("Our own work in tts_to_file on the paragraph, summed from the stage cases:")
        w("")
        w("| Stage | time | share of the bare model |")
        w("|---|---:|---:|")
        for label, v in parts:
            w(f"| {label} | {ms(v)} | {pct(v / t[k])} |")
        w(f"| total, writing to memory | {ms(total)} | {pct(total / t[k])} |")
        w(f"| (WAV writer to disk instead, {audio:.1f} s) | {ms(disk)} | {pct(disk / t[k])} |")
        w("")
        model60 = model_per_s * 60
        for d, dname in dirs:
            where = "on disk" if d == 0 else "in memory"
            post = t["BM_Normalize/60"] + t[f"BM_WavWrite/60/{d}"]
            w(f"60 s of audio, file {where}: peak + conversion + WAV writer {ms(post)}; the "
              f"demo model for 60 s {ms(model60)} (paragraph rate); share "
              f"{post / model60 * 100:.1f}% (target < 5%). The target is met by a model that "
              f"costs at least {ms(post / 0.05 / 60)} per second of audio.")
            w("")

    # Loading.
    lc, lb = t.get("BM_LoadCleanup"), t.get("BM_LoadBare")
    if lc and lb:
        w(f"tts_load_model + tts_cleanup {ms(lc)}; bare espeak-ng initialisation + session "
          f"creation and their release {ms(lb)}; ours {pct(lc / lb - 1)} (target within 5%).")
        w("")
    hp, hv = t.get("BM_HttpPing"), t.get("BM_HttpVersion")
    if hp and hv:
        w(f"HTTP round trip on 127.0.0.1 (connect, request, answer, close): /ping {us(hp)}, "
          f"/version {us(hv)}.")
        w("")

    # Scaling.
    w("Scaling (time ratio beside input ratio; texts: sentence -> paragraph -> max, audio: 1 s -> 10 s -> 60 s):")
    w("")
    w("| Stage | input | first step | second step |")
    w("|---|---|---:|---:|")

    def scale_row(label, case, unit, size, suffix=""):
        a, b, d = (t.get(f"{case}/{i}{suffix}") for i in range(3))
        if a is None or b is None or d is None:
            return
        s0, s1, s2 = size(0), size(1), size(2)
        w(f"| {label} | {unit} | {b / a:.1f}x time for {s1 / s0:.1f}x input "
          f"| {d / b:.1f}x time for {s2 / s1:.1f}x input |")

    scale_row("phonemize", "BM_Phonemize", "text bytes", lambda i: text_bytes[texts[i]])
    scale_row("bare espeak-ng", "BM_EspeakBare", "text bytes", lambda i: text_bytes[texts[i]])
    scale_row("encode", "BM_Encode", "codepoints", lambda i: c[f"BM_Encode/{i}"]["codepoints"])
    scale_row("bare model", "BM_ModelBare", "samples",
              lambda i: c[f"BM_ModelBare/{i}"]["audio_s"])
    scale_row("tts_to_file, disk", "BM_TtsToFile", "samples",
              lambda i: c[f"BM_ModelBare/{i}"]["audio_s"], "/0")
    scale_row("tts_to_file, memory", "BM_TtsToFile", "samples",
              lambda i: c[f"BM_ModelBare/{i}"]["audio_s"], "/1")
    rows = [("BM_Normalize", "", "peak + conversion")]
    for d, dname in dirs:
        rows += [("BM_WavWrite", f"/{d}", f"WAV writer, {dname}"),
                 ("BM_WavWriteBare", f"/{d}", f"bare file writes, {dname}")]
    for case, suffix, label in rows:
        if all(f"{case}/{s}{suffix}" in t for s in (1, 10, 60)):
            a, b, d = (t[f"{case}/{s}{suffix}"] for s in (1, 10, 60))
            w(f"| {label} | samples | 1 s -> 10 s: {b / a:.1f}x for 10x "
              f"| 10 s -> 60 s: {d / b:.1f}x for 6x |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
