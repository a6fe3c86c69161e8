#!/usr/bin/python3
"""Generates the benchmark voice: a VITS-sized model with random weights.

    /usr/bin/python3 bench/make_vits_model.py [--without-durations] OUT_DIR

Writes OUT_DIR/vits_bench.onnx and OUT_DIR/vits_bench.onnx.json (the demo
voice's phoneme map). The model has a "durations" output (frames per input
ID, added by tools/add_durations.py), unless --without-durations asks for it
as a plain export would come. The graph has the shape and the cost of a VITS voice:
a transformer text encoder (6 layers, 192 channels), a duration step (a
predictor, then each phoneme's frames by cumulative sums), a prior sampled
with the noise scale, a flow of 4 residual couplings (WaveNet, 4 layers) run
in reverse, and a HiFi-GAN decoder upsampling 8, 8, 2, 2 (256 samples per
frame) with multi-receptive-field residual blocks: about 28 M parameters.
It speaks nothing: the weights are random, seeded, so every run writes the
same bytes. Needs only Debian's python3-onnx and python3-numpy.
"""

import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools"))
from add_durations import add_durations  # noqa: E402

OPSET = 17
SEED = 20261218
VOCAB = 256
HIDDEN = 192
HEADS = 2
FFN = 768
ENCODER_LAYERS = 6
DURATION_CHANNELS = 256
FLOWS = 4
WN_LAYERS = 4
WN_KERNEL = 5
DECODER_CHANNELS = 512
UPSAMPLE = [(8, 16), (8, 16), (2, 4), (2, 4)]  # (rate, kernel)
RESBLOCK_KERNELS = [3, 7, 11]
RESBLOCK_DILATIONS = [1, 3, 5]
FRAMES_PER_PHONEME = 3.0  # the duration step's centre, about 35 ms (pads included)


class Graph:
    def __init__(self):
        self.rng = np.random.default_rng(SEED)
        self.nodes = []
        self.inits = []
        self.count = 0
        self.params = 0

    def name(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def weight(self, shape, fan_in, gain=0.5):
        n = self.name("w")
        w = self.rng.normal(0.0, gain / math.sqrt(fan_in), size=shape).astype(np.float32)
        self.inits.append(numpy_helper.from_array(w, n))
        self.params += w.size
        return n

    def const(self, value, dtype=np.float32):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), n))
        return n

    def op(self, op_type, inputs, outputs=1, **attrs):
        outs = [self.name(op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    # [1, C, T] layers
    def conv(self, x, cin, cout, k, dilation=1):
        w = self.weight((cout, cin, k), cin * k)
        b = self.weight((cout,), cin * k, gain=0.1)
        pad = dilation * (k - 1) // 2
        return self.op("Conv", [x, w, b], kernel_shape=[k], dilations=[dilation],
                       pads=[pad, pad])

    def conv_transpose(self, x, cin, cout, rate, k):
        w = self.weight((cin, cout, k), cin * k // rate)
        b = self.weight((cout,), cin, gain=0.1)
        pad = (k - rate) // 2
        return self.op("ConvTranspose", [x, w, b], kernel_shape=[k], strides=[rate],
                       pads=[pad, pad])

    def leaky(self, x):
        return self.op("LeakyRelu", [x], alpha=0.1)

    # [1, T, C] layers
    def linear(self, x, cin, cout):
        return self.op("Add", [self.op("MatMul", [x, self.weight((cin, cout), cin)]),
                               self.weight((cout,), cin, gain=0.1)])

    def layer_norm(self, x, c):
        return self.op("LayerNormalization", [x, self.const(np.ones(c)), self.const(np.zeros(c))],
                       axis=-1)


def encoder_layer(g, x):
    """x: [1, T, 192]; multi-head self-attention, then a convolutional FFN."""
    head = HIDDEN // HEADS
    split_shape = g.const([1, -1, HEADS, head], np.int64)
    q = g.op("Transpose", [g.op("Reshape", [g.linear(x, HIDDEN, HIDDEN), split_shape])],
             perm=[0, 2, 1, 3])
    k = g.op("Transpose", [g.op("Reshape", [g.linear(x, HIDDEN, HIDDEN), split_shape])],
             perm=[0, 2, 3, 1])
    v = g.op("Transpose", [g.op("Reshape", [g.linear(x, HIDDEN, HIDDEN), split_shape])],
             perm=[0, 2, 1, 3])
    scores = g.op("Mul", [g.op("MatMul", [q, k]), g.const(1.0 / math.sqrt(head))])
    attended = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    merged = g.op("Reshape", [g.op("Transpose", [attended], perm=[0, 2, 1, 3]),
                              g.const([1, -1, HIDDEN], np.int64)])
    x = g.layer_norm(g.op("Add", [x, g.linear(merged, HIDDEN, HIDDEN)]), HIDDEN)
    xc = g.op("Transpose", [x], perm=[0, 2, 1])
    h = g.conv(g.op("Relu", [g.conv(xc, HIDDEN, FFN, 3)]), FFN, HIDDEN, 3)
    return g.layer_norm(g.op("Add", [x, g.op("Transpose", [h], perm=[0, 2, 1])]), HIDDEN)


def wavenet(g, h):
    """h: [1, 192, T]; gated dilated convolutions with residual and skip."""
    skip = None
    for i in range(WN_LAYERS):
        a = g.conv(h, HIDDEN, 2 * HIDDEN, WN_KERNEL)
        t, s = g.op("Split", [a, g.const([HIDDEN, HIDDEN], np.int64)], outputs=2, axis=1)
        acts = g.op("Mul", [g.op("Tanh", [t]), g.op("Sigmoid", [s])])
        last = i == WN_LAYERS - 1
        rs = g.conv(acts, HIDDEN, HIDDEN if last else 2 * HIDDEN, 1)
        if last:
            out = rs
        else:
            res, out = g.op("Split", [rs, g.const([HIDDEN, HIDDEN], np.int64)], outputs=2, axis=1)
            h = g.op("Add", [h, res])
        skip = out if skip is None else g.op("Add", [skip, out])
    return skip


def flow_reverse(g, z):
    """The residual couplings in reverse order, each after undoing a flip."""
    half = HIDDEN // 2
    flip = g.const(list(range(HIDDEN - 1, -1, -1)), np.int64)
    for _ in range(FLOWS):
        z = g.op("Gather", [z, flip], axis=1)
        x0, x1 = g.op("Split", [z, g.const([half, half], np.int64)], outputs=2, axis=1)
        h = g.conv(x0, half, HIDDEN, 1)
        m = g.conv(wavenet(g, h), HIDDEN, half, 1)
        z = g.op("Concat", [x0, g.op("Sub", [x1, m])], axis=1)
    return z


def decoder(g, z):
    """HiFi-GAN: [1, 192, T] to [1, 1, 256 T] in [-1, 1]."""
    x = g.conv(z, HIDDEN, DECODER_CHANNELS, 7)
    ch = DECODER_CHANNELS
    for rate, kernel in UPSAMPLE:
        x = g.conv_transpose(g.leaky(x), ch, ch // 2, rate, kernel)
        ch //= 2
        total = None
        for k in RESBLOCK_KERNELS:
            y = x
            for d in RESBLOCK_DILATIONS:
                t = g.conv(g.leaky(y), ch, ch, k, dilation=d)
                t = g.conv(g.leaky(t), ch, ch, k)
                y = g.op("Add", [y, t])
            total = y if total is None else g.op("Add", [total, y])
        x = g.op("Mul", [total, g.const(1.0 / len(RESBLOCK_KERNELS))])
    return g.op("Tanh", [g.conv(g.leaky(x), ch, 1, 7)])


def build():
    g = Graph()
    emb = g.weight((VOCAB, HIDDEN), 1, gain=1.0)
    x = g.op("Mul", [g.op("Gather", [emb, "input"]), g.const(math.sqrt(HIDDEN) * 0.1)])
    for _ in range(ENCODER_LAYERS):
        x = encoder_layer(g, x)
    hc = g.op("Transpose", [x], perm=[0, 2, 1])  # [1, 192, n]
    stats = g.conv(hc, HIDDEN, 2 * HIDDEN, 1)
    m_p, logs_p = g.op("Split", [stats, g.const([HIDDEN, HIDDEN], np.int64)], outputs=2, axis=1)

    # Durations: frames per phoneme around FRAMES_PER_PHONEME, times the
    # length scale, at least 1.
    d = g.op("Relu", [g.conv(hc, HIDDEN, DURATION_CHANNELS, 3)])
    d = g.op("Relu", [g.conv(d, DURATION_CHANNELS, DURATION_CHANNELS, 3)])
    logw = g.conv(d, DURATION_CHANNELS, 1, 1)
    length_scale = g.op("Gather", ["scales", g.const(1, np.int64)])
    noise_scale = g.op("Gather", ["scales", g.const(0, np.int64)])
    w = g.op("Exp", [g.op("Add", [g.op("Mul", [g.op("Tanh", [logw]), g.const(0.3)]),
                                  g.const(math.log(FRAMES_PER_PHONEME))])])
    w = g.op("Max", [g.op("Ceil", [g.op("Mul", [w, length_scale])]), g.const(1.0)])
    w = g.op("Cast", [g.op("Reshape", [w, g.const([-1], np.int64)])], to=TensorProto.INT64)
    ends = g.op("CumSum", [w, g.const(0, np.int64)])
    total = g.op("ReduceSum", [w], keepdims=0)
    frames = g.op("Range", [g.const(0, np.int64), total, g.const(1, np.int64)])
    passed = g.op("GreaterOrEqual", [g.op("Unsqueeze", [frames, g.const([1], np.int64)]),
                                     g.op("Unsqueeze", [ends, g.const([0], np.int64)])])
    index = g.op("ReduceSum", [g.op("Cast", [passed], to=TensorProto.INT64),
                               g.const([1], np.int64)], keepdims=0)  # phoneme of each frame
    m = g.op("Gather", [m_p, index], axis=2)
    logs = g.op("Gather", [logs_p, index], axis=2)
    eps = g.op("RandomNormalLike", [m], seed=float(SEED % 1000))
    z_p = g.op("Add", [m, g.op("Mul", [g.op("Mul", [eps, g.op("Exp", [logs])]), noise_scale])])

    audio = decoder(g, flow_reverse(g, z_p))
    g.nodes.append(helper.make_node("Identity", [audio], ["output"]))
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
    ]
    # input_lengths is part of the contract; a batch of one needs no mask.
    g.nodes.append(helper.make_node("Identity", ["input_lengths"], ["unused_lengths"]))
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"]),
               helper.make_tensor_value_info("unused_lengths", TensorProto.INT64, [1])]
    graph = helper.make_graph(g.nodes, "vits_bench", inputs, outputs, g.inits)
    model = helper.make_model(graph, producer_name="kelvomar-tts make_vits_model.py",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model, g.params


def main(argv):
    durations = "--without-durations" not in argv
    argv = [a for a in argv if a != "--without-durations"]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    model, params = build()
    if durations:
        model, error = add_durations(model)
        if error:
            raise SystemExit("make_vits_model.py: %s" % error)
    onnx.save(model, os.path.join(out, "vits_bench.onnx"))
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(repo, "voices", "demo", "demo.onnx.json"), "rb") as f:
        config = json.loads(f.read().decode("utf-8"))
    if max(max(ids) for ids in config["phoneme_id_map"].values()) >= VOCAB:
        raise SystemExit("make_vits_model.py: the demo map has IDs beyond the vocabulary")
    config["inference"] = {"noise_scale": 0.667, "length_scale": 1.0, "noise_w": 0.8}
    with open(os.path.join(out, "vits_bench.onnx.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False, indent=1)
    print("%s: %.1f M parameters" % (os.path.join(out, "vits_bench.onnx"), params / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
