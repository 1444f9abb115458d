#!/usr/bin/python3
"""Trains the voice detector's int8 weight tables and writes them as
modules/audio_processing/agc2/rnn_vad/rnn_vad_weights.cc.

This is a trained stand-in, not the detector's original model: espeak-ng
talkers over sox noise at several SNRs, features from the project's own C++
extractor (rnn_vad_feature_dump), labels from the clean speech's energy. The
network is the one the libraries run: a 42 -> 24 tanh layer, a 24-unit gated
recurrent layer (ReLU candidate, reset applied to the state before its
weights) and a fixed 24 -> 1 sigmoid output. The first values of each table
are held at their known values; every other value is trained in float, kept
within the int8 range and rounded to int8/256. Seeded: the same tools give
the same file.

    train_rnn_vad_weights.py --dump build-dev/bin/rnn_vad_feature_dump \\
        --out modules/audio_processing/agc2/rnn_vad/rnn_vad_weights.cc"""
import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

SEED = 20261215
EPOCHS = 12
SEQUENCE = 150  # frames; the engine resets the network every 1.5 s
BATCH = 32
LEARNING_RATE = 0.01
TRAIN_SNRS = (20, 10, 5, 0)

# Training talkers: voices and texts the held-out check never uses.
TRAIN_VOICES = (("en-us", 50), ("en-gb", 35), ("en-us+f3", 60), ("de", 45),
                ("fr", 55), ("en-gb-scotland+m3", 40), ("es+f2", 70), ("it", 30))
TRAIN_TEXTS = (
    "The quarterly figures arrived late, so the meeting moved to Thursday afternoon.",
    "Keep the window open while the paint dries on the garden fence.",
    "Seven engineers checked the bridge before the trains could cross again.",
    "Would you mind reading the numbers back to me one more time?",
)

# Known first values of each table (the rest is trained).
FIXED = {
    "input_bias": [38, -6, 127, 127, 127, -43, -127, 78],
    "input_weights": [-10, 0, -3, 1, -8, -6, 3, -13],
    "hidden_bias": [124, 125, -57, -126, 53, 123, 127, -75],
    "hidden_weights": [-124, 23, -123, -33, -95, -4, 8, -84],
    "hidden_recurrent_weights": [65, 83, 35, 56, 24, -34, -28, -2],
    "output_bias": [-50],
    "output_weights": [127, 127, 127, 127, 127, 20, 127, -126, -126, -54, 14, 125,
                       -126, -126, 127, -125, -126, 127, -127, -127, -57, -30, 127, 80],
}
SHAPES = {
    "input_bias": (24,), "input_weights": (42, 24), "hidden_bias": (72,),
    "hidden_weights": (24, 72), "hidden_recurrent_weights": (24, 72),
    "output_bias": (1,), "output_weights": (24,),
}
ORDER = ("input_bias", "input_weights", "hidden_bias", "hidden_weights",
         "hidden_recurrent_weights", "output_bias", "output_weights")
LOW, HIGH = -128 / 256, 127 / 256


def training_talkers():
    talkers = []
    for v, (voice, pitch) in enumerate(TRAIN_VOICES):
        for t, text in enumerate(TRAIN_TEXTS):
            talkers.append(("train_v%d_t%d" % (v, t), voice, pitch, text))
    return talkers


def sequences(rows_and_labels, rng):
    """Cuts every mix into SEQUENCE-frame pieces (state zero at each start):
    features (N, T, 42), silence (N, T), labels (N, T)."""
    xs, ss, ys = [], [], []
    for rows, labels in rows_and_labels:
        n = min(len(rows), len(labels)) // SEQUENCE * SEQUENCE
        xs.append(rows[:n, 1:43].reshape(-1, SEQUENCE, 42))
        ss.append(rows[:n, 0].reshape(-1, SEQUENCE))
        ys.append(labels[:n].reshape(-1, SEQUENCE).astype(np.float64))
    x, s, y = np.concatenate(xs), np.concatenate(ss), np.concatenate(ys)
    order = rng.permutation(len(x))
    return x[order].astype(np.float64), s[order], y[order]


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def fix(params):
    for name in ORDER:
        flat = params[name].reshape(-1)
        np.clip(flat, LOW, HIGH, out=flat)
        flat[:len(FIXED[name])] = np.array(FIXED[name]) / 256.0


def initial_params(rng):
    params = {name: rng.uniform(-0.1, 0.1, SHAPES[name]) for name in ORDER}
    fix(params)
    return params


def forward_backward(p, x, sil, y):
    """Binary cross-entropy over the non-silent frames and its gradients."""
    batch, steps, _ = x.shape
    keep = 1.0 - sil
    wz, wr, wc = p["hidden_weights"][:, :24], p["hidden_weights"][:, 24:48], p["hidden_weights"][:, 48:]
    rz, rr, rc = (p["hidden_recurrent_weights"][:, :24], p["hidden_recurrent_weights"][:, 24:48],
                  p["hidden_recurrent_weights"][:, 48:])
    bz, br, bc = p["hidden_bias"][:24], p["hidden_bias"][24:48], p["hidden_bias"][48:]
    a = np.tanh(x @ p["input_weights"] + p["input_bias"])
    state = np.zeros((batch, 24))
    cache = []
    loss = 0.0
    dlogits = np.zeros((batch, steps))
    count = max(1.0, keep.sum())
    for t in range(steps):
        at = a[:, t]
        z = sigmoid(at @ wz + state @ rz + bz)
        r = sigmoid(at @ wr + state @ rr + br)
        pre_c = at @ wc + (r * state) @ rc + bc
        c = np.maximum(pre_c, 0.0)
        new_state = (z * state + (1 - z) * c) * keep[:, t:t + 1]
        prob = sigmoid(new_state @ p["output_weights"] + p["output_bias"][0])
        prob = np.clip(prob, 1e-6, 1 - 1e-6)
        loss -= np.sum(keep[:, t] * (y[:, t] * np.log(prob) + (1 - y[:, t]) * np.log(1 - prob)))
        dlogits[:, t] = keep[:, t] * (prob - y[:, t]) / count
        cache.append((state, z, r, pre_c, c))
        state = new_state
    grads = {name: np.zeros_like(p[name]) for name in ORDER}
    da = np.zeros_like(a)
    dstate = np.zeros((batch, 24))
    for t in reversed(range(steps)):
        prev, z, r, pre_c, c = cache[t]
        at = a[:, t]
        ds = (dstate + np.outer(dlogits[:, t], p["output_weights"])) * keep[:, t:t + 1]
        dz = ds * (prev - c)
        dc = ds * (1 - z) * (pre_c > 0)
        dprev = ds * z
        drs = dc @ rc.T
        dr = drs * prev
        dprev += drs * r
        dz_pre = dz * z * (1 - z)
        dr_pre = dr * r * (1 - r)
        dprev += dz_pre @ rz.T + dr_pre @ rr.T
        grads["hidden_weights"] += at.T @ np.hstack([dz_pre, dr_pre, dc])
        grads["hidden_recurrent_weights"] += np.hstack([prev.T @ dz_pre, prev.T @ dr_pre, (r * prev).T @ dc])
        grads["hidden_bias"] += np.concatenate([dz_pre.sum(0), dr_pre.sum(0), dc.sum(0)])
        da[:, t] = dz_pre @ wz.T + dr_pre @ wr.T + dc @ wc.T
        dstate = dprev
    da_pre = (da * (1 - a * a)).reshape(-1, 24)
    grads["input_weights"] = x.reshape(-1, 42).T @ da_pre
    grads["input_bias"] = da_pre.sum(0)
    return loss / count, grads


def train(x, sil, y, epochs, rng, log=sys.stderr):
    p = initial_params(rng)
    trained = ("input_bias", "input_weights", "hidden_bias", "hidden_weights", "hidden_recurrent_weights")
    m = {name: np.zeros_like(p[name]) for name in trained}
    v = {name: np.zeros_like(p[name]) for name in trained}
    step = 0
    for epoch in range(epochs):
        order = rng.permutation(len(x))
        total = 0.0
        for start in range(0, len(x), BATCH):
            idx = order[start:start + BATCH]
            loss, grads = forward_backward(p, x[idx], sil[idx], y[idx])
            total += loss * len(idx)
            step += 1
            for name in trained:
                m[name] = 0.9 * m[name] + 0.1 * grads[name]
                v[name] = 0.999 * v[name] + 0.001 * grads[name] ** 2
                mhat = m[name] / (1 - 0.9 ** step)
                vhat = v[name] / (1 - 0.999 ** step)
                p[name] -= LEARNING_RATE * mhat / (np.sqrt(vhat) + 1e-8)
            fix(p)
        print("epoch %d: loss %.4f" % (epoch + 1, total / len(x)), file=log)
    return p


def quantize(p):
    return {name: np.clip(np.rint(p[name].reshape(-1) * 256), -128, 127).astype(int) for name in ORDER}


def write_table(path, table):
    lines = [
        "// Generated by tools/rnn_vad_weights/train_rnn_vad_weights.py; do not edit.",
        "// A trained stand-in for the voice detector's weights, not its original",
        "// model: espeak-ng talkers in sox noise, labels from the clean speech's",
        "// energy. The first values of each table are the known ones.",
        '#include "modules/audio_processing/agc2/rnn_vad/rnn.h"',
        "",
        "namespace NORVANE_NAMESPACE(vrtc) {",
        "namespace rnn_vad {",
        "",
        "const RnnWeights& DefaultRnnWeights() {",
        "  static const RnnWeights weights = {",
    ]
    for name in ORDER:
        values = [str(int(v)) for v in table[name]]
        lines.append("      // %s" % name)
        lines.append("      {{")
        for i in range(0, len(values), 16):
            lines.append("          " + ", ".join(values[i:i + 16]) + ",")
        lines.append("      }},")
    lines += ["  };", "  return weights;", "}", "", "}  // namespace rnn_vad", "}  // namespace vrtc", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dump", required=True, help="the rnn_vad_feature_dump executable")
    parser.add_argument("--out", required=True, help="the .cc file to write")
    parser.add_argument("--epochs", type=int, default=EPOCHS)
    parser.add_argument("--workdir", help="keep the corpus here (default: a temporary folder)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = args.workdir or tmp
        os.makedirs(folder, exist_ok=True)
        mixes = corpus.make_mixes(folder, training_talkers(), TRAIN_SNRS, SEED, noise_half=0)
        data = [(corpus.dump_features(args.dump, path), labels) for path, labels, _ in mixes]
    rng = np.random.default_rng(SEED)
    x, sil, y = sequences(data, rng)
    print("%d sequences of %d frames, %.0f%% speech" % (len(x), SEQUENCE, 100 * y.mean()), file=sys.stderr)
    params = train(x, sil, y, args.epochs, rng)
    write_table(args.out, quantize(params))


if __name__ == "__main__":
    main()
