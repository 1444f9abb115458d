#!/usr/bin/python3
"""Writes the TensorFlow Lite test models of the interpreter and the denoiser,
and what they must answer.

Each model is written as flatbuffers JSON against the interpreter's schema
subset (platform/tflite/schema.fbs) and turned into a .tflite file by flatc.
A tanh is always an operator of its own: TensorFlow Lite's float kernels
fuse only the RELU family into FULLY_CONNECTED, ADD, SUB and MUL (and
nothing into CONCATENATION), and the interpreter refuses what they would not
apply. Beside each goes <name>.expect.json: input vectors with the outputs numpy
computes for them from the model's own equations (not from its graph), and
for the models a denoiser can run, a signal with the output numpy's FFT
gives for the whole denoiser (window, spectrum, mask, overlap-add).

    make_test_models.py --flatc /usr/bin/flatc --schema schema.fbs --out DIR
"""
import argparse
import json
import os
import subprocess

import numpy as np

FRAME = 512
HOP = 256
BINS = FRAME // 2 + 1

OPS = {"ADD": 0, "CONCATENATION": 2, "FULLY_CONNECTED": 9, "LOGISTIC": 14,
       "MUL": 18, "RESHAPE": 22, "SOFTMAX": 25, "TANH": 28, "SUB": 41}


class Graph:
    """A one-subgraph model in the format's JSON form."""

    def __init__(self):
        self.tensors = []
        self.buffers = [{}]  # buffer 0: the format's empty buffer
        self.operators = []
        self.codes = []

    def tensor(self, name, shape, tensor_type="FLOAT32"):
        self.tensors.append({"name": name, "shape": list(shape), "type": tensor_type, "buffer": 0})
        return len(self.tensors) - 1

    def const(self, name, values, tensor_type="FLOAT32"):
        dtype = np.float32 if tensor_type == "FLOAT32" else np.int32
        values = np.asarray(values, dtype=dtype)
        self.buffers.append({"data": list(values.tobytes())})
        index = self.tensor(name, values.shape, tensor_type)
        self.tensors[index]["buffer"] = len(self.buffers) - 1
        return index

    def op(self, code, inputs, output_name, output_shape, options_type=None, options=None):
        if code not in self.codes:
            self.codes.append(code)
        out = self.tensor(output_name, output_shape)
        entry = {"opcode_index": self.codes.index(code), "inputs": inputs, "outputs": [out]}
        if options_type:
            entry["builtin_options_type"] = options_type
            entry["builtin_options"] = options or {}
        self.operators.append(entry)
        return out

    def shape(self, index):
        return self.tensors[index]["shape"]

    def model(self, inputs, outputs):
        return {
            "version": 3,
            "operator_codes": [{"deprecated_builtin_code": OPS[c], "builtin_code": c, "version": 1}
                               for c in self.codes],
            "subgraphs": [{"tensors": self.tensors, "inputs": inputs, "outputs": outputs,
                           "operators": self.operators, "name": "main"}],
            "description": "norvane denoiser test model",
            "buffers": self.buffers,
        }

    # Layers.
    def fc(self, name, x, weights, bias, activation="NONE"):
        w = self.const(name + "/weights", weights)
        b = self.const(name + "/bias", bias)
        return self.op("FULLY_CONNECTED", [x, w, b], name, [1, weights.shape[0]],
                       "FullyConnectedOptions", {"fused_activation_function": activation})

    def binary(self, code, name, a, b, shape):
        options = {"ADD": "AddOptions", "SUB": "SubOptions", "MUL": "MulOptions"}[code]
        return self.op(code, [a, b], name, shape, options, {})

    def concat(self, name, parts, axis=1):
        width = sum(self.shape(p)[axis] for p in parts)
        shape = list(self.shape(parts[0]))
        shape[axis] = width
        return self.op("CONCATENATION", parts, name, shape, "ConcatenationOptions", {"axis": axis})

    def gru(self, name, x, h, params):
        """One GRU step: z, r gates, candidate n; h' = n + z * (h - n)."""
        size = self.shape(h)[1]
        xh = self.concat(name + "/xh", [x, h])
        z = self.op("LOGISTIC", [self.fc(name + "/z", xh, *params["z"])], name + "/z_gate", [1, size])
        r = self.op("LOGISTIC", [self.fc(name + "/r", xh, *params["r"])], name + "/r_gate", [1, size])
        rh = self.binary("MUL", name + "/rh", r, h, [1, size])
        xrh = self.concat(name + "/xrh", [x, rh])
        n = self.op("TANH", [self.fc(name + "/n", xrh, *params["n"])], name + "/candidate", [1, size])
        d = self.binary("SUB", name + "/h_minus_n", h, n, [1, size])
        zd = self.binary("MUL", name + "/z_d", z, d, [1, size])
        return self.binary("ADD", name + "/h_new", n, zd, [1, size])


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def gru_reference(x, h, params):
    xh = np.concatenate([x, h])
    z = sigmoid(params["z"][0].astype(np.float64) @ xh + params["z"][1])
    r = sigmoid(params["r"][0].astype(np.float64) @ xh + params["r"][1])
    n = np.tanh(params["n"][0].astype(np.float64) @ np.concatenate([x, r * h]) + params["n"][1])
    return n + z * (h - n)


def gru_params(rng, inputs, size, scale):
    def layer(fan_in):
        return (rng.normal(0, scale / np.sqrt(fan_in), (size, fan_in)).astype(np.float32),
                rng.normal(0, 0.1, size).astype(np.float32))
    return {"z": layer(inputs + size), "r": layer(inputs + size), "n": layer(inputs + size)}


def unit_mask_pairs(re=1.0, im=0.0):
    pairs = np.zeros(2 * BINS, np.float32)
    pairs[0::2] = re
    pairs[1::2] = im
    return pairs


# Models. Each maker answers (json model, reference) where reference maps the
# list of graph inputs (float64 vectors, flattened) to the list of outputs.

def mask3(gain_re=0.0, offset=(1.0, 0.0), state_sizes=(6, 4)):
    """Three inputs: spectrum [1,514], state a, state b. Outputs, in graph
    order: state b + 2, state a + 1, mask = spectrum * gain + offset."""
    g = Graph()
    spectrum_in = g.tensor("spectrum", [1, 2 * BINS])
    a = g.tensor("state_a", [1, state_sizes[0]])
    b = g.tensor("state_b", [1, state_sizes[1]])
    gain = np.full(2 * BINS, gain_re, np.float32).reshape(1, -1)
    pairs = unit_mask_pairs(*offset).reshape(1, -1)
    scaled = g.binary("MUL", "spectrum_scaled", spectrum_in, g.const("gain", gain), [1, 2 * BINS])
    mask = g.binary("ADD", "mask", scaled, g.const("offset", pairs), [1, 2 * BINS])
    a_out = g.binary("ADD", "state_a_next", a, g.const("one", np.ones((1, state_sizes[0]))),
                     [1, state_sizes[0]])
    b_out = g.binary("ADD", "state_b_next", b, g.const("two", np.full((1, state_sizes[1]), 2.0)),
                     [1, state_sizes[1]])
    model = g.model([spectrum_in, a, b], [b_out, a_out, mask])

    def reference(inputs):
        s, sa, sb = inputs
        return [sb + 2.0, sa + 1.0, s * np.float32(gain_re) + pairs.ravel()]
    return model, reference


ORDER15_IN = [3, 10, 14, 7, 6, 0, 2, 12, 11, 1, 4, 9, 8, 5, 13]
ORDER15_OUT = [5, 9, 12, 10, 11, 14, 1, 3, 8, 2, 13, 4, 6, 0, 7]


def state15():
    """Fifteen inputs in the denoiser's order. The state at processing
    position g (g >= 1) has 3 + g values and comes back as state + g; the
    output of position 1 also carries three more values (an output may be
    longer than its input). The mask is 1 + 0j."""
    g = Graph()
    inputs = [None] * 15
    outputs = [None] * 15
    sizes = {}
    for position in range(15):
        size = 2 * BINS if position == 0 else 3 + position
        sizes[position] = size
        inputs[ORDER15_IN[position]] = g.tensor("in%d" % position, [1, size])
    spectrum_in = inputs[ORDER15_IN[0]]
    zero = g.binary("MUL", "spectrum_zeroed", spectrum_in, g.const("zeros", np.zeros((1, 2 * BINS))),
                    [1, 2 * BINS])
    outputs[ORDER15_OUT[0]] = g.binary("ADD", "mask", zero,
                                       g.const("unit", unit_mask_pairs().reshape(1, -1)), [1, 2 * BINS])
    for position in range(1, 15):
        size = sizes[position]
        out = g.binary("ADD", "out%d" % position, inputs[ORDER15_IN[position]],
                       g.const("k%d" % position, np.full((1, size), float(position))), [1, size])
        if position == 1:
            out = g.concat("out1_long", [out, g.const("tail", np.array([[7.0, 8.0, 9.0]]))])
        outputs[ORDER15_OUT[position]] = out
    model = g.model(inputs, outputs)

    def reference(values):
        result = [None] * 15
        result[ORDER15_OUT[0]] = unit_mask_pairs().astype(np.float64)
        for position in range(1, 15):
            v = values[ORDER15_IN[position]] + position
            if position == 1:
                v = np.concatenate([v, [7.0, 8.0, 9.0]])
            result[ORDER15_OUT[position]] = v
        return result
    return model, reference


def gru_mask(rng):
    """A small recurrent mask net: spectrum [1,257,2] -> dense 32 (tanh) ->
    GRU 24 -> GRU 16 -> dense 514 (tanh) + 1 -> mask [1,257,2]. Graph inputs
    spectrum, h1, h2; outputs h2', h1', mask."""
    g = Graph()
    spectrum_in = g.tensor("spectrum", [1, BINS, 2])
    h1 = g.tensor("h1", [1, 24])
    h2 = g.tensor("h2", [1, 16])
    flat = g.op("RESHAPE", [spectrum_in], "spectrum_flat", [1, 2 * BINS], "ReshapeOptions",
                {"new_shape": [1, 2 * BINS]})
    w0 = (rng.normal(0, 1, (32, 2 * BINS)) * 0.02).astype(np.float32)
    b0 = rng.normal(0, 0.1, 32).astype(np.float32)
    x = g.op("TANH", [g.fc("dense_in", flat, w0, b0)], "dense_in_tanh", [1, 32])
    p1 = gru_params(rng, 32, 24, 1.0)
    p2 = gru_params(rng, 24, 16, 1.0)
    h1n = g.gru("gru1", x, h1, p1)
    h2n = g.gru("gru2", h1n, h2, p2)
    wm = (rng.normal(0, 1, (2 * BINS, 16)) * 0.25).astype(np.float32)
    bm = rng.normal(0, 0.1, 2 * BINS).astype(np.float32)
    m = g.op("TANH", [g.fc("dense_out", h2n, wm, bm)], "mask_delta", [1, 2 * BINS])
    m = g.binary("ADD", "mask_flat", m, g.const("unit", unit_mask_pairs().reshape(1, -1)), [1, 2 * BINS])
    mask = g.op("RESHAPE", [m], "mask", [1, BINS, 2], "ReshapeOptions", {"new_shape": [1, BINS, 2]})
    model = g.model([spectrum_in, h1, h2], [h2n, h1n, mask])

    def reference(inputs):
        s, a, b = inputs
        xr = np.tanh(w0.astype(np.float64) @ s + b0)
        a_next = gru_reference(xr, a, p1)
        b_next = gru_reference(a_next, b, p2)
        mk = np.tanh(wm.astype(np.float64) @ b_next + bm) + unit_mask_pairs()
        return [b_next, a_next, mk]
    return model, reference


def ops_model():
    """The kernels' other forms: broadcasting, fused RELU and RELU6, a
    negative concatenation axis, a shape operand, keep_num_dims."""
    g = Graph()
    x = g.tensor("x", [2, 3])
    y = g.tensor("y", [3])
    bias = np.array([0.5, -1.0, 2.0, 0.25], np.float32)
    weights = np.arange(12, dtype=np.float32).reshape(4, 3) / 10.0 - 0.5
    s = g.op("ADD", [x, y], "sum", [2, 3], "AddOptions", {})
    d = g.op("SUB", [x, y], "difference_relu", [2, 3], "SubOptions",
             {"fused_activation_function": "RELU"})
    p = g.op("MUL", [s, g.const("half", np.array([[0.5], [2.0]]))], "product_relu6", [2, 3],
             "MulOptions", {"fused_activation_function": "RELU6"})
    c = g.op("CONCATENATION", [s, d, p], "joined", [2, 9], "ConcatenationOptions", {"axis": -1})
    r = g.op("RESHAPE", [c, g.const("shape", np.array([3, -1]), "INT32")], "reshaped", [3, 6])
    f = g.op("FULLY_CONNECTED", [x, g.const("w", weights), g.const("b", bias)], "dense", [2, 4],
             "FullyConnectedOptions", {"fused_activation_function": "RELU",
                                       "keep_num_dims": True})
    model = g.model([x, y], [r, f])

    def reference(inputs):
        xv = inputs[0].reshape(2, 3)
        yv = inputs[1]
        sv = xv + yv
        dv = np.maximum(xv - yv, 0)
        pv = np.clip(sv * np.array([[0.5], [2.0]]), 0, 6)
        cv = np.concatenate([sv, dv, pv], axis=-1)
        fv = np.maximum(xv @ weights.T.astype(np.float64) + bias, 0)
        return [cv.ravel(), fv.ravel()]
    return model, reference


def clamp_model():
    """The fused RELU_N1_TO_1 on ADD and FULLY_CONNECTED and RELU6 on SUB,
    with values beyond each clamp (kept apart from "ops": Arm NN's parser
    does not take RELU_N1_TO_1)."""
    g = Graph()
    x = g.tensor("x", [2, 3])
    weights = np.array([[3.0, -2.0, 1.0], [-4.0, 0.5, 2.0]], np.float32)
    bias = np.array([0.25, -0.5], np.float32)
    s = g.op("ADD", [x, x], "doubled_n1_to_1", [2, 3], "AddOptions",
             {"fused_activation_function": "RELU_N1_TO_1"})
    d = g.op("SUB", [x, g.const("minus_five_and_a_half", np.full((1, 3), -5.5))], "shifted_relu6", [2, 3],
             "SubOptions", {"fused_activation_function": "RELU6"})
    f = g.op("FULLY_CONNECTED", [x, g.const("w", weights), g.const("b", bias)], "dense_n1_to_1", [2, 2],
             "FullyConnectedOptions", {"fused_activation_function": "RELU_N1_TO_1"})
    model = g.model([x], [s, d, f])

    def reference(inputs):
        xv = inputs[0].reshape(2, 3)
        return [np.clip(2 * xv, -1, 1).ravel(), np.clip(xv + 5.5, 0, 6).ravel(),
                np.clip(xv @ weights.T.astype(np.float64) + bias, -1, 1).ravel()]
    return model, reference


def refused_models():
    """Models the denoiser or the interpreter must refuse, with the reason."""
    models = {}
    # An operator outside the supported set.
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    sm = g.op("SOFTMAX", [a], "softmax", [1, 514])
    models["refuse_softmax"] = g.model([a, b, c], [c, b, sm])
    # Two inputs.
    g = Graph()
    a, b = g.tensor("a", [1, 514]), g.tensor("b", [1, 4])
    models["refuse_two_inputs"] = g.model([a, b], [b, g.op("TANH", [a], "t", [1, 514])])
    # Three inputs, two outputs.
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    models["refuse_output_count"] = g.model([a, b, c], [c, g.op("TANH", [a], "t", [1, 514])])
    # A spectrum input of 512 values.
    g = Graph()
    a, b, c = g.tensor("a", [1, 512]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    models["refuse_short_spectrum"] = g.model([a, b, c], [c, b, g.op("TANH", [a], "t", [1, 512])])
    # Output 1 shorter than input 1.
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 6]), g.tensor("c", [1, 4])
    short = g.op("TANH", [c], "short", [1, 4])
    models["refuse_short_state"] = g.model([a, b, c], [c, short, g.op("TANH", [a], "t", [1, 514])])
    # An int32 input.
    g = Graph()
    a, b = g.tensor("a", [1, 514]), g.tensor("b", [1, 4], "INT32")
    c = g.tensor("c", [1, 4])
    models["refuse_int_input"] = g.model([a, b, c], [c, c, g.op("TANH", [a], "t", [1, 514])])
    # An operator reading a tensor nothing has written yet.
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    later = g.tensor("later", [1, 514])
    t = g.op("TANH", [later], "t", [1, 514])
    models["refuse_unwritten_input"] = g.model([a, b, c], [c, b, t])
    # Fused activations TensorFlow Lite's float kernels do not apply: a TANH
    # on FULLY_CONNECTED (refused there) and on ADD (left out there), any on
    # CONCATENATION (refused there).
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    t = g.fc("dense", a, np.zeros((4, 514), np.float32), np.zeros(4, np.float32), activation="TANH")
    models["refuse_fused_tanh"] = g.model([a, b, c], [c, t, a])
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    t = g.op("ADD", [a, a], "sum", [1, 514], "AddOptions", {"fused_activation_function": "TANH"})
    models["refuse_add_tanh"] = g.model([a, b, c], [c, b, t])
    g = Graph()
    a, b, c = g.tensor("a", [1, 514]), g.tensor("b", [1, 4]), g.tensor("c", [1, 4])
    j = g.op("CONCATENATION", [b, c], "joined", [1, 8], "ConcatenationOptions",
             {"axis": 1, "fused_activation_function": "RELU"})
    models["refuse_concat_relu"] = g.model([a, b, c], [c, j, a])
    return models


def frames_reference(signal, step):
    """The denoiser's framing in numpy: sine window, FFT, mask from `step`
    (spectrum pairs -> mask pairs), conjugate-symmetric inverse, window,
    overlap-add at hop 256."""
    n = np.arange(FRAME)
    window = np.sin(np.pi * (n + 0.5) / FRAME)
    frames = (len(signal) - FRAME) // HOP + 1
    out = np.zeros(HOP * (frames - 1) + FRAME)
    for c in range(frames):
        spectrum = np.fft.fft(signal[HOP * c:HOP * c + FRAME] * window)[:BINS]
        pairs = np.empty(2 * BINS)
        pairs[0::2], pairs[1::2] = spectrum.real, spectrum.imag
        mask = step(pairs)
        masked = spectrum * (mask[0::2] + 1j * mask[1::2])
        full = np.concatenate([masked, np.conj(masked[1:BINS - 1][::-1])])
        full[BINS - 1] = masked[BINS - 1].real  # the inverse reads only the real part at N/2
        out[HOP * c:HOP * c + FRAME] += np.fft.ifft(full).real * window
    return out


def stateful_step(reference, input_sizes, spectrum_position_in, mask_position_out, order_in, order_out):
    state = [np.zeros(s) for s in input_sizes]

    def step(pairs):
        values = list(state)
        values[order_in[0]] = pairs
        outputs = reference(values)
        for j in range(1, len(order_in)):
            state[order_in[j]] = outputs[order_out[j]][:input_sizes[order_in[j]]]
        return outputs[order_out[0]]
    return step


def write(out_dir, flatc, schema, name, model, reference=None, input_sizes=None, rng=None,
          denoise=None):
    path = os.path.join(out_dir, name + ".json")
    with open(path, "w") as f:
        json.dump(model, f)
    subprocess.run([flatc, "-b", "-o", out_dir, schema, path], check=True)
    if reference is None:
        return
    expect = {"steps": []}
    for _ in range(2):
        inputs = [rng.uniform(-1, 1, s).astype(np.float32) for s in input_sizes]
        outputs = reference([v.astype(np.float64) for v in inputs])
        expect["steps"].append({"inputs": [v.tolist() for v in inputs],
                                "outputs": [np.asarray(v).tolist() for v in outputs]})
    if denoise:
        order_in, order_out = denoise
        signal = (0.01 * np.sin(2 * np.pi * 440 * np.arange(1024) / 16000)
                  + 0.002 * rng.standard_normal(1024)).astype(np.float32)
        step = stateful_step(reference, input_sizes, 0, 0, order_in, order_out)
        expect["signal"] = signal.tolist()
        expect["denoised"] = frames_reference(signal.astype(np.float64), step).tolist()
    with open(os.path.join(out_dir, name + ".expect.json"), "w") as f:
        json.dump(expect, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flatc", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(130)
    three = ([0, 1, 2], [2, 1, 0])
    write(args.out, args.flatc, args.schema, "unit_mask3", *mask3(), [514, 6, 4], rng, three)
    write(args.out, args.flatc, args.schema, "scaled_mask3", *mask3(0.0, (0.5, 0.25), (5, 3)),
          [514, 5, 3], rng, three)
    sizes15 = [0] * 15
    for position in range(15):
        sizes15[ORDER15_IN[position]] = 514 if position == 0 else 3 + position
    write(args.out, args.flatc, args.schema, "state15", *state15(), sizes15, rng,
          (ORDER15_IN, ORDER15_OUT))
    write(args.out, args.flatc, args.schema, "gru_mask", *gru_mask(rng), [514, 24, 16], rng, three)
    write(args.out, args.flatc, args.schema, "ops", *ops_model(), [6, 3], rng)
    write(args.out, args.flatc, args.schema, "clamps", *clamp_model(), [6], rng)
    for name, model in refused_models().items():
        write(args.out, args.flatc, args.schema, name, model)


if __name__ == "__main__":
    main()
