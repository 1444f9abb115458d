"""Expected residual media loss of FEC groups of any shape, by simulation.

Each scenario gives the packets in the order they are sent (media packets
and the repair packets of numbered groups), every group's media members and
its repair count, a loss model and whether rebuilt packets are offered to
recovery again. A group recovers all its media when its received media plus
received repair packets reach its media count (an MDS code); without
re-offering, only what a group rebuilds from received packets counts.

Input (file named by argv[1]), scenarios separated by "end":
  model bernoulli P | model gilbert P_GB P_BG LOSS_GOOD LOSS_BAD
  iterative 0|1
  trials N
  seed S
  order TOKEN...        (mI: media I; rG: a repair packet of group G)
  group G M MEMBER...   (one line per group)
Output: one line per scenario: mean residual loss and its standard error.
"""
import sys

import numpy as np


def losses(model, trials, n, rng):
    if model[0] == "bernoulli":
        return rng.random((trials, n)) < float(model[1])
    p_gb, p_bg, loss_good, loss_bad = (float(x) for x in model[1:5])
    bad = rng.random(trials) < p_gb / (p_gb + p_bg)
    lost = np.zeros((trials, n), dtype=bool)
    for i in range(n):
        lost[:, i] = rng.random(trials) < np.where(bad, loss_bad, loss_good)
        u = rng.random(trials)
        bad = np.where(bad, u >= p_bg, u < p_gb)
    return lost


def run(s):
    order = s["order"]
    media = [int(t[1:]) for t in order if t[0] == "m"]
    count = max(media) + 1
    rng = np.random.default_rng(s["seed"])
    lost = losses(s["model"], s["trials"], len(order), rng)
    media_lost = np.zeros((s["trials"], count), dtype=bool)
    repair_received = {g: np.zeros(s["trials"], dtype=int) for g in s["groups"]}
    for column, token in enumerate(order):
        if token[0] == "m":
            media_lost[:, int(token[1:])] = lost[:, column]
        else:
            repair_received[int(token[1:])] += ~lost[:, column]
    missing = media_lost.copy()
    while True:
        changed = False
        # Without re-offering, groups see only the packets that arrived.
        view = missing if s["iterative"] else media_lost
        rebuilt = np.zeros_like(missing)
        for g, (m, members) in s["groups"].items():
            absent = view[:, members].sum(axis=1)
            ok = (absent > 0) & (absent <= repair_received[g])
            rebuilt[:, members] |= ok[:, None]
        new_missing = missing & ~rebuilt
        changed = bool((new_missing != missing).any())
        missing = new_missing
        if not s["iterative"] or not changed:
            break
    residual = missing.sum(axis=1) / count
    return residual.mean(), residual.std() / np.sqrt(len(residual))


def main():
    scenarios = []
    s = {"groups": {}}
    with open(sys.argv[1]) as cases:
        for line in cases:
            f = line.split()
            if not f:
                continue
            if f[0] == "end":
                scenarios.append(s)
                s = {"groups": {}}
            elif f[0] == "model":
                s["model"] = f[1:]
            elif f[0] == "iterative":
                s["iterative"] = f[1] == "1"
            elif f[0] == "trials":
                s["trials"] = int(f[1])
            elif f[0] == "seed":
                s["seed"] = int(f[1])
            elif f[0] == "order":
                s["order"] = f[1:]
            elif f[0] == "group":
                s["groups"][int(f[1])] = (int(f[2]), [int(x) for x in f[3:]])
    for s in scenarios:
        mean, se = run(s)
        print("%.6f %.6f" % (mean, se))


main()
