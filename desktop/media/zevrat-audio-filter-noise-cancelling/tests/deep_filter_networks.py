"""Writes the deep filter's three networks with random weights, for tests.

    python3 deep_filter_networks.py <folder> [--seed N] [--lsnr VALUE]

The graphs carry the input and output names and shapes the engine's set-up
declares (nb_erb 32, nb_df 96, conv_ch 64, df_order 5) and the layers the
engine must stream: convolutions that look two frames ahead (padding after
the frame), causal convolutions over time, transposed convolutions that
upsample the frequency axis, and GRUs over time. Only the encoder looks
ahead, so its outputs come two frames late and the decoders answer at once.
With --lsnr the encoder's lsnr output is that constant (NaN allowed), so a
test can choose the enhancement stages.
"""

import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

NB_ERB = 32
NB_DF = 96
CONV_CH = 64
DF_ORDER = 5
LOOKAHEAD = 2
EMB = NB_ERB * CONV_CH // 4
HIDDEN = 128


class Graph:
    def __init__(self, rng):
        self.rng = rng
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def const(self, base, array):
        name = self.name(base)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def weight(self, base, shape, fan_in):
        return self.const(base, (self.rng.standard_normal(shape) / np.sqrt(fan_in)).astype(np.float32))

    def node(self, op, inputs, output=None, name=None, **attributes):
        output = output or self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [output], name=name or self.name(op), **attributes))
        return output

    def pad_time(self, x, before, after, rank=4):
        pads = [0] * (2 * rank)
        pads[2] = before
        pads[2 + rank] = after
        return self.node("Pad", [x, self.const("pads", np.array(pads, dtype=np.int64))], mode="constant")

    def conv(self, x, cin, cout, kernel, stride=(1, 1), fpad=0, output=None, name=None):
        w = self.weight("w", (cout, cin, kernel[0], kernel[1]), cin * kernel[0] * kernel[1])
        b = self.const("b", (0.1 * self.rng.standard_normal(cout)).astype(np.float32))
        return self.node("Conv", [x, w, b], output, name, kernel_shape=list(kernel), strides=list(stride),
                         pads=[0, fpad, 0, fpad])

    def lookahead_conv(self, x, cin, cout, output=None, name=None):
        # Kernel of three frames: the frame itself and the two after it.
        return self.conv(self.pad_time(x, 3 - 1 - LOOKAHEAD, LOOKAHEAD), cin, cout, (3, 3), fpad=1, output=output,
                         name=name)

    def causal_conv(self, x, cin, cout, kernel, fpad, output=None, name=None):
        return self.conv(self.pad_time(x, kernel[0] - 1, 0), cin, cout, kernel, fpad=fpad, output=output, name=name)

    def up(self, x, channels):
        w = self.weight("wt", (channels, channels, 1, 3), channels * 3)
        return self.node("ConvTranspose", [x, w], kernel_shape=[1, 3], strides=[1, 2], pads=[0, 1, 0, 1],
                         output_padding=[0, 1])

    def gru(self, x, width, hidden):
        """x: [1, S, width] -> [1, S, hidden], through the [S, 1, width] layout of ONNX's GRU."""
        t = self.node("Transpose", [x], perm=[1, 0, 2])
        w = self.weight("gru_w", (1, 3 * hidden, width), width)
        r = self.weight("gru_r", (1, 3 * hidden, hidden), hidden)
        b = self.const("gru_b", (0.1 * self.rng.standard_normal((1, 6 * hidden))).astype(np.float32))
        y = self.name("gru_y")
        self.nodes.append(helper.make_node("GRU", [t, w, r, b], [y, self.name("gru_h")], name=self.name("GRU"),
                                           hidden_size=hidden, linear_before_reset=1))
        y = self.node("Squeeze", [y, self.const("axes", np.array([1], dtype=np.int64))])
        return self.node("Transpose", [y], perm=[1, 0, 2])

    def linear(self, x, width, out, output=None):
        return self.node("MatMul", [x, self.weight("lin", (width, out), width)], output)

    def relu(self, x, output=None):
        return self.node("Relu", [x], output)

    def add(self, a, b, output=None):
        return self.node("Add", [a, b], output)

    def reshape(self, x, shape, output=None):
        return self.node("Reshape", [x, self.const("shape", np.array(shape, dtype=np.int64))], output)

    def model(self, inputs, outputs):
        graph = helper.make_graph(self.nodes, "network", inputs, outputs, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        model.ir_version = 7
        onnx.checker.check_model(model)
        return model


def value(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def rank(n):
    return [f"d{i}" for i in range(n)]


def encoder(rng, lsnr):
    g = Graph(rng)
    e0 = g.relu(g.lookahead_conv("feat_erb", 1, CONV_CH), "e0")
    e1 = g.relu(g.conv(e0, CONV_CH, CONV_CH, (1, 3), stride=(1, 2), fpad=1), "e1")
    e2 = g.relu(g.conv(e1, CONV_CH, CONV_CH, (1, 3), stride=(1, 2), fpad=1), "e2")
    e3 = g.relu(g.conv(e2, CONV_CH, CONV_CH, (1, 3), fpad=1), "e3")
    c0 = g.relu(g.lookahead_conv("feat_spec", 2, CONV_CH), "c0")
    c1 = g.relu(g.conv(c0, CONV_CH, 4, (1, 1)))
    cemb = g.linear(g.reshape(g.node("Transpose", [c1], perm=[0, 2, 1, 3]), [1, -1, 4 * NB_DF]), 4 * NB_DF, EMB)
    emb0 = g.reshape(g.node("Transpose", [e3], perm=[0, 2, 1, 3]), [1, -1, EMB])
    hidden = g.gru(g.add(emb0, cemb), EMB, HIDDEN)
    emb = g.relu(g.linear(hidden, HIDDEN, EMB), "emb")
    if lsnr is None:
        score = g.node("Sigmoid", [g.linear(emb, EMB, 1)])
        lsnr_value = g.add(g.node("Mul", [score, g.const("range", np.array(50.0, dtype=np.float32))]),
                           g.const("floor", np.array(-15.0, dtype=np.float32)), "lsnr")
    else:
        zero = g.node("Mul", [g.linear(emb, EMB, 1), g.const("zero", np.array(0.0, dtype=np.float32))])
        lsnr_value = g.add(zero, g.const("lsnr_value", np.array(lsnr, dtype=np.float32)), "lsnr")
    return g.model(
        [value("feat_erb", [1, 1, "S", NB_ERB]), value("feat_spec", [1, 2, "S", NB_DF])],
        [value(name, rank(4 if name != "emb" else 3)) for name in ["e0", "e1", "e2", "e3", "emb", "c0"]]
        + [value(lsnr_value, rank(3))])


def erb_decoder(rng):
    g = Graph(rng)
    hidden = g.gru("emb", EMB, HIDDEN)
    x = g.reshape(g.linear(hidden, HIDDEN, EMB), [1, -1, CONV_CH, NB_ERB // 4])
    x = g.add(g.node("Transpose", [x], perm=[0, 2, 1, 3]), "e3")
    d3 = g.relu(g.causal_conv(x, CONV_CH, CONV_CH, (2, 3), fpad=1))
    d2 = g.relu(g.conv(g.add(d3, "e2"), CONV_CH, CONV_CH, (1, 3), fpad=1))
    d1 = g.relu(g.add(g.up(d2, CONV_CH), "e1"))
    d0 = g.relu(g.add(g.up(d1, CONV_CH), "e0"))
    m = g.node("Sigmoid", [g.conv(d0, CONV_CH, 1, (1, 3), fpad=1)], "m", name="m")
    return g.model(
        [value("emb", [1, "S", EMB]), value("e3", [1, CONV_CH, "S", NB_ERB // 4]),
         value("e2", [1, CONV_CH, "S", NB_ERB // 4]), value("e1", [1, CONV_CH, "S", NB_ERB // 2]),
         value("e0", [1, CONV_CH, "S", NB_ERB])],
        [value(m, rank(4))])


def df_decoder(rng):
    g = Graph(rng)
    hidden = g.gru("emb", EMB, HIDDEN)
    x = g.reshape(g.linear(hidden, HIDDEN, NB_DF * DF_ORDER * 2), [1, -1, NB_DF, DF_ORDER * 2])
    path = g.causal_conv("c0", CONV_CH, DF_ORDER * 2, (2, 1), fpad=0)
    path = g.node("Transpose", [path], perm=[0, 2, 3, 1])
    coefs = g.node("Tanh", [g.add(x, path)], "coefs")
    return g.model([value("emb", [1, "S", EMB]), value("c0", [1, CONV_CH, "S", NB_DF])], [value(coefs, rank(4))])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--lsnr", type=float, default=None)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.folder, exist_ok=True)
    for name, model in [("enc.onnx", encoder(rng, args.lsnr)), ("erb_dec.onnx", erb_decoder(rng)),
                        ("df_dec.onnx", df_decoder(rng))]:
        onnx.save(model, os.path.join(args.folder, name))


if __name__ == "__main__":
    main()
