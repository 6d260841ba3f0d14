#!/usr/bin/python3
"""Writes the small test models of the interpreter's tests into a folder.

Each case is a folder in the layout of ONNX's node tests (model.onnx and
test_data_set_0/input_N.pb, output_N.pb), with the expected outputs computed
here with NumPy: cases for the element types the ONNX test data leaves out
(casts between float, int64 and bool; int64 comparisons), a transpose that
turns a matrix between axes of size 1, and GRUs and
MatMuls whose weights are constants of the graph, wide enough for the
kernels to keep them packed (panels of 64 columns and a narrower last one;
a few rows, then more than the packed products take). Besides them,
`unknown_in_branch/model.onnx` hides an unsupported operator in a branch of
an If, and `lstm_relu/model.onnx` asks an LSTM for activations the interpreter
does not implement. The `stream_*.onnx` models run over a time axis "S" for
the streaming conversion: one with a look-ahead convolution, a causal one
and a GRU on branches of different delays, and two that mix frames.

    test_models.py <folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 16)]


def write_case(folder, name, node, inputs, outputs, constants=()):
    """`inputs`, `outputs` and `constants` (initializers): lists of (name, array)."""
    def info(value_name, array):
        element = helper.np_dtype_to_tensor_dtype(array.dtype) if hasattr(helper, "np_dtype_to_tensor_dtype") \
            else onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[array.dtype]
        return helper.make_tensor_value_info(value_name, element, array.shape)
    graph = helper.make_graph([node], name, [info(n, a) for n, a in inputs], [info(n, a) for n, a in outputs],
                              [numpy_helper.from_array(a, n) for n, a in constants])
    model = helper.make_model(graph, opset_imports=OPSET)
    onnx.checker.check_model(model)
    case = os.path.join(folder, name)
    data = os.path.join(case, "test_data_set_0")
    os.makedirs(data, exist_ok=True)
    onnx.save(model, os.path.join(case, "model.onnx"))
    for prefix, values in (("input", inputs), ("output", outputs)):
        for index, (value_name, array) in enumerate(values):
            with open(os.path.join(data, f"{prefix}_{index}.pb"), "wb") as f:
                f.write(numpy_helper.from_array(array, value_name).SerializeToString())


def cast_cases(folder):
    floats = np.array([[-2.75, -0.5, 0.0], [0.25, 1.5, 3e9]], dtype=np.float32)
    integers = np.array([[-3, 0, 7], [1, -1, 1 << 40]], dtype=np.int64)
    booleans = np.array([[True, False, True], [False, False, True]])
    targets = {"float": (TensorProto.FLOAT, np.float32), "int64": (TensorProto.INT64, np.int64),
               "bool": (TensorProto.BOOL, np.bool_)}
    for source_name, source in (("float", floats), ("int64", integers), ("bool", booleans)):
        for target_name, (target, dtype) in targets.items():
            if source_name == target_name:
                continue
            node = helper.make_node("Cast", ["x"], ["y"], to=target)
            write_case(folder, f"cast_{source_name}_to_{target_name}", node, [("x", source)], [("y", source.astype(dtype))])


def comparison_cases(folder):
    a = np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int64)
    b = np.array([2, 5, 3], dtype=np.int64)
    write_case(folder, "equal_int64_bcast", helper.make_node("Equal", ["a", "b"], ["y"]), [("a", a), ("b", b)],
               [("y", np.equal(a, b))])
    scalar = np.array(16000, dtype=np.int64)
    write_case(folder, "equal_int64_scalar", helper.make_node("Equal", ["a", "b"], ["y"]),
               [("a", np.array(16000, dtype=np.int64)), ("b", scalar)], [("y", np.array(True))])


def packed_weight_cases(folder):
    rng = np.random.default_rng(5)

    def normal(*shape):
        return rng.standard_normal(shape).astype(np.float32)

    def sigmoid(v):
        return 1 / (1 + np.exp(-v))

    for name, hidden, width, linear_before_reset in (("gru_packed_reset_after", 16, 40, 1),
                                                     ("gru_packed_reset_before", 20, 24, 0)):
        seq, batch = 3, 2
        x = normal(seq, batch, width)
        w = normal(1, 3 * hidden, width) / np.sqrt(width)
        r = normal(1, 3 * hidden, hidden) / np.sqrt(hidden)
        b = 0.1 * normal(1, 6 * hidden)
        wz, wr, wh = np.split(w[0], 3)
        rz, rr, rh = np.split(r[0], 3)
        wbz, wbr, wbh, rbz, rbr, rbh = np.split(b[0], 6)
        h = np.zeros((batch, hidden), dtype=np.float32)
        y = np.zeros((seq, 1, batch, hidden), dtype=np.float32)
        for t in range(seq):
            z = sigmoid(x[t] @ wz.T + h @ rz.T + wbz + rbz)
            reset = sigmoid(x[t] @ wr.T + h @ rr.T + wbr + rbr)
            if linear_before_reset:
                candidate = np.tanh(x[t] @ wh.T + reset * (h @ rh.T + rbh) + wbh)
            else:
                candidate = np.tanh(x[t] @ wh.T + (reset * h) @ rh.T + rbh + wbh)
            h = ((1 - z) * candidate + z * h).astype(np.float32)
            y[t, 0] = h
        node = helper.make_node("GRU", ["x", "w", "r", "b"], ["y", "y_h"], hidden_size=hidden,
                                linear_before_reset=linear_before_reset)
        write_case(folder, name, node, [("x", x)], [("y", y), ("y_h", h[np.newaxis])],
                   [("w", w), ("r", r), ("b", b)])
    for name, a_shape, columns in (("matmul_packed_row", (1, 37), 100), ("matmul_packed_rows", (2, 3, 37), 130),
                                   ("matmul_packed_many_rows", (9, 37), 80)):
        a = normal(*a_shape)
        b = normal(37, columns)
        node = helper.make_node("MatMul", ["a", "b"], ["c"])
        write_case(folder, name, node, [("a", a)], [("c", (a @ b).astype(np.float32))], [("b", b)])
    # Two axes longer than 1 swapped, around axes of size 1: a matrix turned.
    x = normal(1, 3, 1, 5)
    write_case(folder, "transpose_turned_matrix", helper.make_node("Transpose", ["x"], ["y"], perm=[0, 3, 2, 1]),
               [("x", x)], [("y", np.transpose(x, (0, 3, 2, 1)))])


def unknown_in_branch(folder):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [2])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [2])
    cond = helper.make_tensor_value_info("cond", TensorProto.BOOL, [])
    then_out = helper.make_tensor_value_info("then_y", TensorProto.FLOAT, [2])
    else_out = helper.make_tensor_value_info("else_y", TensorProto.FLOAT, [2])
    then_branch = helper.make_graph([helper.make_node("Identity", ["x"], ["then_y"])], "then", [], [then_out])
    else_branch = helper.make_graph([helper.make_node("Erf", ["x"], ["else_y"], name="erf")], "else", [], [else_out])
    node = helper.make_node("If", ["cond"], ["y"], name="choose", then_branch=then_branch, else_branch=else_branch)
    graph = helper.make_graph([node], "unknown_in_branch", [cond, x], [y])
    model = helper.make_model(graph, opset_imports=OPSET)
    os.makedirs(os.path.join(folder, "unknown_in_branch"), exist_ok=True)
    onnx.save(model, os.path.join(folder, "unknown_in_branch", "model.onnx"))


def lstm_relu(folder):
    """An LSTM with activations the interpreter does not implement."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 2])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 1, 3])
    w = numpy_helper.from_array(np.zeros((1, 12, 2), dtype=np.float32), "w")
    r = numpy_helper.from_array(np.zeros((1, 12, 3), dtype=np.float32), "r")
    node = helper.make_node("LSTM", ["x", "w", "r"], ["y"], name="lstm", hidden_size=3,
                            activations=["Sigmoid", "Relu", "Tanh"])
    graph = helper.make_graph([node], "lstm_relu", [x], [y], initializer=[w, r])
    model = helper.make_model(graph, opset_imports=OPSET)
    os.makedirs(os.path.join(folder, "lstm_relu"), exist_ok=True)
    onnx.save(model, os.path.join(folder, "lstm_relu", "model.onnx"))


def stream_models(folder):
    rng = np.random.default_rng(11)

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    def pads(before, after):
        return np.array([0, 0, before, 0, 0, 0, after, 0], dtype=np.int64)

    initializers = [
        const("ahead_pads", pads(0, 2)), const("ahead_w", rng.standard_normal((3, 2, 3, 1)).astype(np.float32)),
        const("ahead_b", rng.standard_normal(3).astype(np.float32)),
        const("causal_pads", pads(1, 0)), const("causal_w", rng.standard_normal((3, 2, 2, 1)).astype(np.float32)),
        const("leading", np.array([0, 1], dtype=np.int64)), const("width", np.array([12], dtype=np.int64)),
        const("axes", np.array([1], dtype=np.int64)),
        const("gru_w", (0.3 * rng.standard_normal((1, 15, 12))).astype(np.float32)),
        const("gru_r", (0.3 * rng.standard_normal((1, 15, 5))).astype(np.float32)),
        const("gru_b", (0.1 * rng.standard_normal((1, 30))).astype(np.float32)),
    ]
    nodes = [
        helper.make_node("Pad", ["x", "ahead_pads"], ["ahead_in"]),
        helper.make_node("Conv", ["ahead_in", "ahead_w", "ahead_b"], ["ahead"], name="ahead", kernel_shape=[3, 1]),
        helper.make_node("Pad", ["x", "causal_pads"], ["causal_in"]),
        helper.make_node("Conv", ["causal_in", "causal_w"], ["causal"], kernel_shape=[2, 1]),
        helper.make_node("Add", ["ahead", "causal"], ["sum"]),
        # A Relu of a value that another node reads too stays apart; one
        # that alone reads its value folds into the node before it.
        helper.make_node("Relu", ["causal"], ["causal_positive"]),
        helper.make_node("Add", ["sum", "causal_positive"], ["both"]),
        helper.make_node("Relu", ["both"], ["a"], name="a"),
        helper.make_node("Transpose", ["a"], ["a_t"], perm=[0, 2, 1, 3]),
        # The target shape is computed from the value, as exporters write it.
        helper.make_node("Shape", ["a_t"], ["a_shape"]),
        helper.make_node("Gather", ["a_shape", "leading"], ["a_leading"], axis=0),
        helper.make_node("Concat", ["a_leading", "width"], ["flat_shape"], axis=0),
        helper.make_node("Reshape", ["a_t", "flat_shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["seq"], perm=[1, 0, 2]),
        helper.make_node("GRU", ["seq", "gru_w", "gru_r", "gru_b"], ["y4", ""], hidden_size=5),
        helper.make_node("Squeeze", ["y4", "axes"], ["y"]),
        # Comes at once: the stream delays it to the others' two frames.
        helper.make_node("Sigmoid", ["x"], ["gate"]),
    ]
    graph = helper.make_graph(nodes, "stream", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, "S", 4])],
                              [helper.make_tensor_value_info(n, TensorProto.FLOAT, None) for n in ("y", "a", "gate")],
                              initializers)
    onnx.save(helper.make_model(graph, opset_imports=OPSET), os.path.join(folder, "stream_net.onnx"))

    for name, node, extra in (
            ("stream_mean_over_time", helper.make_node("ReduceMean", ["x"], ["y"], name="mean", axes=[2]), []),
            ("stream_backward_gru", helper.make_node("GRU", ["seq", "gru_w", "gru_r"], ["y"], name="back",
                                                      hidden_size=5, direction="reverse"), ["seq"])):
        inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, "S", 4])]
        nodes = [node]
        if extra:
            inputs = [helper.make_tensor_value_info("seq", TensorProto.FLOAT, ["S", 1, 12])]
        graph = helper.make_graph(nodes, name, inputs, [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)],
                                  [i for i in initializers if i.name in ("gru_w", "gru_r")])
        onnx.save(helper.make_model(graph, opset_imports=OPSET), os.path.join(folder, f"{name}.onnx"))


def main():
    folder = sys.argv[1]
    cast_cases(folder)
    comparison_cases(folder)
    packed_weight_cases(folder)
    unknown_in_branch(folder)
    lstm_relu(folder)
    stream_models(folder)


if __name__ == "__main__":
    main()
