"""The echo model's audio read back: its waveform is its input, [32767, n,
the n IDs, three scales x 1000] per model run, with exact silences between,
so the samples show what reached the model and how long each pause is."""


def pieces(s):
    """The model runs (their IDs) and the silences (their lengths) in order,
    from a sequence of sample values."""
    out, pos = [], 0
    while pos < len(s):
        if s[pos] == 32767:
            n = s[pos + 1]
            out.append(("run", tuple(s[pos + 2:pos + 2 + n])))
            pos += 5 + n
        elif s[pos] == 0:
            end = pos
            while end < len(s) and s[end] == 0:
                end += 1
            out.append(("silence", end - pos))
            pos = end
        else:
            raise AssertionError("sample %d is %d" % (pos, s[pos]))
    return out
