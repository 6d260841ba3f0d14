#!/usr/bin/python3
"""Writes Silero-shaped test models into a folder: the inputs and outputs of
the shipped voice-activity model (input [1, 480], sr [1], h and c [2, 1, 64];
output [1, 1], hn, cn), but a speech probability that the test sets per
chunk: the chunk's first sample, passed through unchanged (Slice), so a chunk
whose samples all hold p has probability exactly p, NaN included. The states
pass through.

    scripted.onnx     the model above
    without_cn.onnx   the same without the output cn
    flat_output.onnx  the probability as a tensor of one dimension, [1]

    scripted_vad.py <folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 16)]


def write(folder, name, outputs, flat=False):
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 480]),
        helper.make_tensor_value_info("sr", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("h", TensorProto.FLOAT, [2, 1, 64]),
        helper.make_tensor_value_info("c", TensorProto.FLOAT, [2, 1, 64]),
    ]
    constants = [
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "flat_shape"),
    ]
    nodes = [helper.make_node("Slice", ["input", "zero", "one", "one"], ["first" if flat else "output"])]
    if flat:
        nodes.append(helper.make_node("Reshape", ["first", "flat_shape"], ["output"]))
    nodes.append(helper.make_node("Identity", ["h"], ["hn"]))
    nodes.append(helper.make_node("Identity", ["c"], ["cn"]))
    shapes = {"output": [1] if flat else [1, 1], "hn": [2, 1, 64], "cn": [2, 1, 64]}
    declared = [helper.make_tensor_value_info(n, TensorProto.FLOAT, shapes[n]) for n in outputs]
    graph = helper.make_graph(nodes, name, inputs, declared, initializer=constants)
    model = helper.make_model(graph, opset_imports=OPSET)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name + ".onnx"))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(folder, "scripted", ["output", "hn", "cn"])
    write(folder, "without_cn", ["output", "hn"])
    write(folder, "flat_output", ["output", "hn", "cn"], flat=True)


if __name__ == "__main__":
    main()
