#!/usr/bin/env python3
"""Turns the JSON results of bench/run.sh into the tables of bench/README.md:
medians (wall time), ratios within the same run, throughput and scaling.

    summarize.py RESULTS.json [MORE.json ...]
"""
import json
import sys


def load(paths):
    median = {}
    counters = {}
    context = None
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        context = context or doc.get("context", {})
        for b in doc["benchmarks"]:
            if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
                continue
            name = b["run_name"].replace("/real_time", "")
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            median[name] = b["real_time"] * scale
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
    w("| Audio | samples | peak + conversion | WAV writer | bare fopen/fwrite/fclose "
      "| writer vs bare | conversion rate | writer rate |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|")
    for sec in (1, 10, 60):
        n, wr, wb = (t.get(f"BM_{x}/{sec}") for x in ("Normalize", "WavWrite", "WavWriteBare"))
        if n is None or wr is None or wb is None:
            continue
        samples = sec * 22050
        w(f"| {sec} s | {samples} | {ms(n)} | {ms(wr)} | {ms(wb)} | {pct(wr / wb - 1)} "
          f"| {rate(samples / n, 'samples')} | {rate((44 + 2 * samples) / wr, 'B')} |")
    w("")

    # End to end beside the bare model.
    w("| Text | IDs | audio | tts_to_file | bare espeak-ng | bare model | rest (ours) "
      "| rest / model | model per audio second |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    model_per_s = None
    for i, name in enumerate(texts):
        tt, e, m = t.get(f"BM_TtsToFile/{i}"), t.get(f"BM_EspeakBare/{i}"), t.get(
            f"BM_ModelBare/{i}")
        if tt is None or e is None or m is None:
            continue
        audio = c[f"BM_ModelBare/{i}"]["audio_s"]
        rest = tt - e - m
        if name == "paragraph":
            model_per_s = m / audio
        w(f"| {name} | {c[f'BM_ModelBare/{i}']['ids']:.0f} | {audio:.2f} s | {ms(tt)} | {ms(e)} "
          f"| {ms(m)} | {ms(rest)} | {pct(rest / m)} | {ms(m / audio)} |")
    w("")

    # Our own work in tts_to_file, summed from the stage cases.
    k = "BM_ModelBare/1"
    if model_per_s and all(x in t for x in ("BM_Phonemize/1", "BM_EspeakBare/1",
                                            "BM_Encode/1", "BM_Normalize/60",
                                            "BM_WavWrite/60")):
        audio = c[k]["audio_s"]
        parts = [("phonemizer (phonemize - bare espeak-ng)", t["BM_Phonemize/1"] -
                  t["BM_EspeakBare/1"]),
                 ("ID encoder", t["BM_Encode/1"]),
                 (f"peak + conversion, {audio:.1f} s (from the 60 s rate)",
                  t["BM_Normalize/60"] * audio / 60),
                 (f"WAV writer, {audio:.1f} s (from the 60 s rate)",
                  t["BM_WavWrite/60"] * audio / 60)]
        total = sum(v for _, v in parts)
        w("Our own work in tts_to_file on the paragraph, summed from the stage cases:")
        w("")
        w("| Stage | time | share of the bare model |")
        w("|---|---:|---:|")
        for label, v in parts:
            w(f"| {label} | {ms(v)} | {pct(v / t[k])} |")
        w(f"| total | {ms(total)} | {pct(total / t[k])} |")
        w("")
        post = t["BM_Normalize/60"] + t["BM_WavWrite/60"]
        model60 = model_per_s * 60
        w(f"60 s of audio: peak + conversion + WAV writer {ms(post)}; the demo model for 60 s "
          f"{ms(model60)} (paragraph rate); share {post / model60 * 100:.1f}% "
          f"(target < 5%). The target is met by a model that costs at least "
          f"{ms(post / 0.05 / 60)} per second of audio.")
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
    w("Scaling (time ratio beside input ratio):")
    w("")
    w("| Stage | input | sentence -> paragraph | paragraph -> max |")
    w("|---|---|---:|---:|")

    def scale_row(label, case, unit, size):
        a, b, d = (t.get(f"{case}/{i}") for i in range(3))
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
    scale_row("tts_to_file", "BM_TtsToFile", "samples",
              lambda i: c[f"BM_ModelBare/{i}"]["audio_s"])
    for case, label in (("BM_Normalize", "peak + conversion"), ("BM_WavWrite", "WAV writer"),
                        ("BM_WavWriteBare", "bare file writes")):
        if all(f"{case}/{s}" in t for s in (1, 10, 60)):
            w(f"| {label} | samples | 1 s -> 10 s: {t[f'{case}/10'] / t[f'{case}/1']:.1f}x "
              f"| 10 s -> 60 s: {t[f'{case}/60'] / t[f'{case}/10']:.1f}x for 6x |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
