#!/usr/bin/env python3
"""Writes RNN weight files of known behaviour for the noise filter's tests,
and a NumPy forward pass of the random one to check our network against.

Usage: rnn_weights.py <folder>

Writes into <folder>:
  all-pass.rnn   band gains of exactly 1 once the gain GRU has settled
  all-stop.rnn   band gains of exactly 0 once the gain GRU has settled
  random.rnn     random weights, layer widths at the format's 7-bit limit
  random-features.f32, random-expected.f32
                 frames of 42 features and, per frame, the 22 gains and the
                 voice probability of the random network (float32, frame by
                 frame, the recurrent states carried)
  gains21.rnn, noise-inputs.rnn, zero-neurons.rnn
                 well-formed records whose shapes the parser must refuse
  random.onnx    the random network as an ONNX graph of one frame (input
                 `features` [1, 1, 42], the three GRU states in and out as
                 `voice_h`, `noise_h`, `gain_h` and `*_out`, outputs `gains`
                 and `vad`), written when the onnx package is there, for the
                 benchmark's onnxruntime comparison (its tanh and sigmoid are
                 exact, not the filter's table)

Every count of the format fits in 7 bits, so a GRU's input (the widths
before it plus the 42 features) is at most 127: the random network is
42 -> 43 (dense, tanh) -> 42 (GRU, tanh) -> 43 (GRU, sigmoid) -> 127 (GRU,
relu) -> 22 gains and 1 voice output (sigmoid).

The forward pass does every operation in float32 and in the order the
filter's network does (bias, then one input's terms after another), so the
two agree to rounding of the last bit at most.
"""

import math
import os
import sys

import numpy as np

f32 = np.float32
TANH, SIGMOID, RELU = 0, 1, 2

TABLE = np.array(
    [1.0 if k >= 190 else round(math.tanh(k / 25.0) * 1e6) / 1e6 for k in range(201)], dtype=np.float32
)


def tanh_approx(x):
    x = np.asarray(x, dtype=np.float32)
    with np.errstate(invalid="ignore"):
        high = ~(x < f32(8))
        low = ~(x > f32(-8))
    sign = np.where(x < 0, f32(-1), f32(1)).astype(np.float32)
    a = np.where(high | low, f32(0), np.abs(x)).astype(np.float32)
    k = np.floor(f32(0.5) + f32(25) * a).astype(np.float32)
    d = (a - f32(0.04) * k).astype(np.float32)
    y = TABLE[k.astype(np.int64)]
    dy = (f32(1) - y * y).astype(np.float32)
    y = (y + d * dy * (f32(1) - y * d)).astype(np.float32)
    out = (sign * y).astype(np.float32)
    out[high] = f32(1)
    out[low & ~high] = f32(-1)
    return out


def activate(kind, x):
    if kind == TANH:
        return tanh_approx(x)
    if kind == SIGMOID:
        return (f32(0.5) + f32(0.5) * tanh_approx(f32(0.5) * x)).astype(np.float32)
    return np.where(x > 0, x, f32(0)).astype(np.float32)


SCALE = f32(1.0 / 256.0)


class Dense:
    def __init__(self, inputs, neurons, activation, weights, bias):
        self.inputs, self.neurons, self.activation = inputs, neurons, activation
        self.weights = np.asarray(weights, dtype=np.int8).reshape(inputs, neurons)
        self.bias = np.asarray(bias, dtype=np.int8).reshape(neurons)

    def record(self):
        return bytes([self.inputs, self.neurons, self.activation]) + self.weights.tobytes() + self.bias.tobytes()

    def forward(self, x):
        acc = self.bias.astype(np.float32)
        w = self.weights.astype(np.float32)
        for j in range(self.inputs):
            acc = (acc + w[j] * f32(x[j])).astype(np.float32)
        return activate(self.activation, (acc * SCALE).astype(np.float32))


class Gru:
    def __init__(self, inputs, neurons, activation, input_weights, recurrent_weights, bias):
        self.inputs, self.neurons, self.activation = inputs, neurons, activation
        self.w = np.asarray(input_weights, dtype=np.int8).reshape(inputs, 3 * neurons)
        self.u = np.asarray(recurrent_weights, dtype=np.int8).reshape(neurons, 3 * neurons)
        self.bias = np.asarray(bias, dtype=np.int8).reshape(3 * neurons)

    def record(self):
        return (
            bytes([self.inputs, self.neurons, self.activation])
            + self.w.tobytes()
            + self.u.tobytes()
            + self.bias.tobytes()
        )

    def forward(self, h, x):
        n = self.neurons
        acc = self.bias.astype(np.float32)
        w = self.w.astype(np.float32)
        u = self.u.astype(np.float32)
        for j in range(self.inputs):
            acc = (acc + w[j] * f32(x[j])).astype(np.float32)
        gates = acc[: 2 * n].copy()
        for j in range(n):
            gates = (gates + u[j, : 2 * n] * f32(h[j])).astype(np.float32)
        z = activate(SIGMOID, (gates[:n] * SCALE).astype(np.float32))
        r = activate(SIGMOID, (gates[n:] * SCALE).astype(np.float32))
        cand = acc[2 * n :].copy()
        for j in range(n):
            cand = (cand + u[j, 2 * n :] * f32(r[j] * h[j])).astype(np.float32)
        c = activate(self.activation, (cand * SCALE).astype(np.float32))
        return (z * h + (f32(1) - z) * c).astype(np.float32)


def network_bytes(layers):
    return b"".join(layer.record() for layer in layers)


def random_dense(rng, inputs, neurons, activation, spread=24):
    return Dense(
        inputs,
        neurons,
        activation,
        rng.integers(-spread, spread + 1, size=inputs * neurons),
        rng.integers(-128, 128, size=neurons),
    )


def random_gru(rng, inputs, neurons, activation, spread=24):
    return Gru(
        inputs,
        neurons,
        activation,
        rng.integers(-spread, spread + 1, size=inputs * 3 * neurons),
        rng.integers(-spread, spread + 1, size=neurons * 3 * neurons),
        rng.integers(-128, 128, size=3 * neurons),
    )


def shaped(dense, voice, noise, gain, rng=None, widths_only=False):
    """Layers of the given widths, zero weights unless rng is given."""

    def d(i, n, a):
        return random_dense(rng, i, n, a) if rng is not None else Dense(i, n, a, np.zeros(i * n), np.zeros(n))

    def g(i, n, a):
        if rng is not None:
            return random_gru(rng, i, n, a)
        return Gru(i, n, a, np.zeros(i * 3 * n), np.zeros(n * 3 * n), np.zeros(3 * n))

    return [
        d(42, dense, TANH),
        g(dense, voice, TANH),
        g(dense + voice + 42, noise, SIGMOID),
        g(noise + voice + 42, gain, RELU),
        d(gain, 22, SIGMOID),
        d(voice, 1, SIGMOID),
    ]


def settled_gain_layers(sign):
    """A gain GRU whose state rises to 1 whatever its input: no input
    weights, a positive candidate bias and recurrent candidate weights that
    feed the state back; the gains layer then saturates the sigmoid."""
    layers = shaped(43, 42, 43, 127)
    gain = layers[3]
    n = gain.neurons
    u = np.zeros((n, 3 * n), dtype=np.int8)
    u[:, 2 * n :] = 127
    bias = np.zeros(3 * n, dtype=np.int8)
    bias[2 * n :] = 127
    layers[3] = Gru(gain.inputs, n, TANH, np.zeros(gain.inputs * 3 * n), u, bias)
    out = layers[4]
    layers[4] = Dense(out.inputs, 22, SIGMOID, np.full(out.inputs * 22, 127 * sign), np.full(22, 127 if sign > 0 else -128))
    return layers


def forward(layers, features):
    dense, voice_gru, noise_gru, gain_gru, gains_layer, voice_layer = layers
    hv = np.zeros(voice_gru.neurons, dtype=np.float32)
    hn = np.zeros(noise_gru.neurons, dtype=np.float32)
    hg = np.zeros(gain_gru.neurons, dtype=np.float32)
    out = []
    for f in features:
        d = dense.forward(f)
        hv = voice_gru.forward(hv, d)
        vad = voice_layer.forward(hv)
        hn = noise_gru.forward(hn, np.concatenate([d, hv, f]).astype(np.float32))
        hg = gain_gru.forward(hg, np.concatenate([hv, hn, f]).astype(np.float32))
        gains = gains_layer.forward(hg)
        out.append(np.concatenate([gains, vad]).astype(np.float32))
    return np.array(out, dtype=np.float32)


def write_onnx(layers, path):
    try:
        import onnx
        from onnx import TensorProto, helper, numpy_helper
    except ImportError:
        return
    dense, voice_gru, noise_gru, gain_gru, gains_layer, voice_layer = layers
    names = {TANH: "Tanh", SIGMOID: "Sigmoid", RELU: "Relu"}
    nodes, initializers = [], []

    def const(name, array):
        initializers.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), name))
        return name

    def dense_node(layer, x, out):
        mm = out + "_mm"
        nodes.append(helper.make_node("MatMul", [x, const(out + "_w", layer.weights.astype(np.float32) * SCALE)], [mm]))
        add = out + "_add"
        nodes.append(helper.make_node("Add", [mm, const(out + "_b", layer.bias.astype(np.float32) * SCALE)], [add]))
        nodes.append(helper.make_node(names[layer.activation], [add], [out]))

    def gru_node(layer, x, state, out):
        n = layer.neurons
        w = const(out + "_w", (layer.w.astype(np.float32) * SCALE).T.reshape(1, 3 * n, layer.inputs))
        r = const(out + "_r", (layer.u.astype(np.float32) * SCALE).T.reshape(1, 3 * n, n))
        b = const(out + "_b", np.concatenate([layer.bias.astype(np.float32) * SCALE, np.zeros(3 * n)]).reshape(1, 6 * n))
        nodes.append(helper.make_node("GRU", [x, w, r, b, "", state], [out + "_y", out], hidden_size=n,
                                      activations=["Sigmoid", names[layer.activation]]))

    dense_node(dense, "features", "dense")
    gru_node(voice_gru, "dense", "voice_h", "voice_h_out")
    dense_node(voice_layer, "voice_h_out", "vad")
    nodes.append(helper.make_node("Concat", ["dense", "voice_h_out", "features"], ["noise_in"], axis=2))
    gru_node(noise_gru, "noise_in", "noise_h", "noise_h_out")
    nodes.append(helper.make_node("Concat", ["voice_h_out", "noise_h_out", "features"], ["gain_in"], axis=2))
    gru_node(gain_gru, "gain_in", "gain_h", "gain_h_out")
    dense_node(gains_layer, "gain_h_out", "gains")

    def info(name, width):
        return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 1, width])

    inputs = [info("features", 42), info("voice_h", voice_gru.neurons), info("noise_h", noise_gru.neurons),
              info("gain_h", gain_gru.neurons)]
    outputs = [info("gains", 22), info("vad", 1), info("voice_h_out", voice_gru.neurons),
               info("noise_h_out", noise_gru.neurons), info("gain_h_out", gain_gru.neurons)]
    graph = helper.make_graph(nodes, "rnn", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    rng = np.random.default_rng(20261219)
    write("all-pass.rnn", network_bytes(settled_gain_layers(+1)))
    write("all-stop.rnn", network_bytes(settled_gain_layers(-1)))

    layers = shaped(43, 42, 43, 127, rng=rng)
    write("random.rnn", network_bytes(layers))
    features = (rng.standard_normal((24, 42)) * 2.0).astype(np.float32)
    features[5] *= 40.0  # saturates every activation for a frame
    features[9] = 0.0
    write("random-features.f32", features.tobytes())
    write("random-expected.f32", forward(layers, features).tobytes())
    write_onnx(layers, os.path.join(folder, "random.onnx"))

    small = shaped(8, 8, 8, 8)
    bad = list(small)
    bad[4] = Dense(8, 21, SIGMOID, np.zeros(8 * 21), np.zeros(21))
    write("gains21.rnn", network_bytes(bad))
    bad = list(small)
    bad[2] = Gru(8 + 8 + 41, 8, SIGMOID, np.zeros(57 * 24), np.zeros(8 * 24), np.zeros(24))
    write("noise-inputs.rnn", network_bytes(bad))
    write("zero-neurons.rnn", network_bytes(shaped(8, 0, 8, 8)))


if __name__ == "__main__":
    main()
