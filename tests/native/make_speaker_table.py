"""Writes speaker_table.onnx: a voice whose "sid" is a required input that
picks a row of a two-row table (four samples each) with Gather. A speaker
beyond the table fails inside the run, where ONNX Runtime logs the failure
itself before it returns it: the fault the log tests need.

    python3 make_speaker_table.py OUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(out):
    table = numpy_helper.from_array(
        np.array([[[0.5, -0.5, 0.25, -0.25]], [[0.1, 0.2, 0.3, 0.4]]], dtype=np.float32), "table")
    shape = numpy_helper.from_array(np.array([1, 1, -1], dtype=np.int64), "out_shape")
    nodes = [
        helper.make_node("Gather", ["table", "sid"], ["row"], axis=0),
        helper.make_node("Reshape", ["row", "out_shape"], ["output"]),
    ]
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
        helper.make_tensor_value_info("sid", TensorProto.INT64, [1]),
    ]
    output = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"])
    graph = helper.make_graph(nodes, "speaker_table", inputs, [output], [table, shape])
    model = helper.make_model(graph, producer_name="kelvomar-tts tests",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    with open(out, "wb") as f:
        f.write(model.SerializeToString())


if __name__ == "__main__":
    main(sys.argv[1])
