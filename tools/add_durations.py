#!/usr/bin/python3
"""Adds a durations output to a VITS-style voice model that lacks one.

    /usr/bin/python3 tools/add_durations.py MODEL.onnx [OUT.onnx]

(OUT defaults to MODEL, replaced in place.) The new output "durations"
(int64 [1, n]) gives, for each input ID, the number of frames the model
spends on it: the values its duration step adds up to place the phonemes
along the output. Its sum times the decoder's hop is the length of "output",
so a reader derives the hop as samples / sum.

The duration step is found as the CumSum whose data comes from a Ceil
through shape and element-wise steps only (the rounded frame counts, as a
VITS export writes it); that data is what the output taps. Every node,
initializer, input and output of the model is kept as it was and the added
nodes feed nothing else, so the audio is computed exactly as before; the tool
checks that before it writes. Needs Debian's python3-onnx.

Exit status: 0 written (or the model already has durations), 1 no single
duration step found or the check failed, 2 usage.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OUTPUT = "durations"
# Steps between the Ceil and the CumSum that keep one value per phoneme.
PASS_THROUGH = {"Cast", "Reshape", "Squeeze", "Unsqueeze", "Flatten", "Identity", "Transpose",
                "Max", "Min", "Clip", "Mul", "Relu"}
SEARCH_DEPTH = 8


def _producers(graph):
    return {out: node for node in graph.node for out in node.output}


def _comes_from_ceil(tensor, producers, depth=SEARCH_DEPTH):
    node = producers.get(tensor)
    if node is None or depth == 0:
        return False
    if node.op_type == "Ceil":
        return True
    if node.op_type not in PASS_THROUGH:
        return False
    return any(_comes_from_ceil(t, producers, depth - 1) for t in node.input if t)


def find_duration_step(graph):
    """The tensor the duration step adds up (frames per ID), or an error text."""
    producers = _producers(graph)
    found = [node.input[0] for node in graph.node
             if node.op_type == "CumSum" and _comes_from_ceil(node.input[0], producers)]
    if len(found) != 1:
        return None, ("no duration step: %d CumSum steps add up rounded (Ceil) frame counts, "
                      "not one" % len(found))
    return found[0], None


def _fresh(graph, stem):
    taken = {t for node in graph.node for t in node.output} | \
            {i.name for i in graph.initializer} | {i.name for i in graph.input}
    name, k = stem, 0
    while name in taken:
        k += 1
        name = "%s_%d" % (stem, k)
    return name


def add_durations(model):
    """The model with a durations output added, or (None, error text)."""
    graph = model.graph
    if any(o.name == OUTPUT for o in graph.output):
        return model, None
    tapped, error = find_duration_step(graph)
    if error:
        return None, error
    added = onnx.ModelProto()
    added.CopyFrom(model)
    g = added.graph
    shape = _fresh(g, OUTPUT + "_shape")
    as_int = _fresh(g, OUTPUT + "_int64")
    g.initializer.append(numpy_helper.from_array(np.array([1, -1], np.int64), shape))
    g.node.append(helper.make_node("Cast", [tapped], [as_int], to=TensorProto.INT64,
                                   name=_fresh(g, OUTPUT + "_cast")))
    g.node.append(helper.make_node("Reshape", [as_int, shape], [OUTPUT],
                                   name=_fresh(g, OUTPUT + "_reshape")))
    g.output.append(helper.make_tensor_value_info(OUTPUT, TensorProto.INT64, [1, "n"]))
    return added, None


def check_unchanged(original, added):
    """Faults that would let the audio differ: "" when it is computed as before."""
    a, b = original.graph, added.graph
    kept = len(a.node)
    if [n.SerializeToString() for n in b.node[:kept]] != [n.SerializeToString() for n in a.node]:
        return "the model's own steps changed"
    if [i.SerializeToString() for i in b.initializer[:len(a.initializer)]] != \
            [i.SerializeToString() for i in a.initializer]:
        return "the model's weights changed"
    if list(b.input) != list(a.input) or list(b.output[:len(a.output)]) != list(a.output):
        return "the model's inputs or outputs changed"
    if original.opset_import != added.opset_import or original.ir_version != added.ir_version:
        return "the model's opset or IR version changed"
    new_names = {t for n in b.node[kept:] for t in n.output}
    if any(t in new_names for n in a.node for t in n.input):
        return "an added step feeds the model's own steps"
    return ""


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    source = argv[0]
    target = argv[1] if len(argv) == 2 else source
    model = onnx.load(source)
    if any(o.name == OUTPUT for o in model.graph.output):
        print("%s already has a %s output" % (source, OUTPUT), file=sys.stderr)
        return 0
    added, error = add_durations(model)
    if error is None:
        error = check_unchanged(model, added)
    if error:
        print("add_durations.py: %s: %s" % (source, error), file=sys.stderr)
        return 1
    onnx.checker.check_model(added)
    tmp = target + ".tmp"
    onnx.save(added, tmp)
    os.replace(tmp, target)
    print("%s: output %s added (frames per input ID)" % (target, OUTPUT), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
