#!/usr/bin/python3
"""Frame accuracy of the voice detector (built-in weights), of speexdsp's
preprocessor VAD and of the fixed-point vrtc::Vad on held-out talkers: voices, texts, speech levels and
noise samples the weight generator never used, at 15 and 5 dB SNR.

    evaluate_rnn_vad.py --dump build-dev/bin/rnn_vad_feature_dump

Prints one line per SNR: "snr 15 frames N rnn 0.xxx engine 0.xxx speex
0.xxx vad 0.xxx" (the detector's decision, probability above 0.5, with the
SDK's and with the audio engine's pitch search; speexdsp's and vrtc::Vad's
own decisions, the latter in normal mode at 16 kHz).
Frames the extractor calls silent count as decided "no speech"."""
import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

SEED = 7051
SNRS = (15, 5)
HELD_OUT_VOICES = (("en-029", 45), ("en-gb-x-rp+f2", 65), ("nl", 40), ("pt+m3", 55))
HELD_OUT_TEXTS = (
    "A little after nine the ferry left the harbour with its lights still on.",
    "Nobody expected the old printer to work after the storm cut the power.",
    "Bring two copies of the contract and a pen that actually writes.",
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dump", required=True, help="the rnn_vad_feature_dump executable")
    args = parser.parse_args()
    talkers = [("heldout_v%d_t%d" % (v, t), voice, pitch, text)
               for v, (voice, pitch) in enumerate(HELD_OUT_VOICES)
               for t, text in enumerate(HELD_OUT_TEXTS)]
    totals = {snr: [0, 0, 0, 0, 0] for snr in SNRS}
    with tempfile.TemporaryDirectory() as folder:
        for path, labels, snr in corpus.make_mixes(folder, talkers, SNRS, SEED, noise_half=1):
            rows = corpus.dump_features(args.dump, path)
            n = min(len(rows), len(labels))
            truth = labels[:n] == 1
            totals[snr][0] += n
            totals[snr][1] += int(np.sum((rows[:n, 43] > 0.5) == truth))
            totals[snr][2] += int(np.sum((rows[:n, 44] > 0.5) == truth))
            totals[snr][4] += int(np.sum((rows[:n, 45] > 0.5) == truth))
            engine = corpus.dump_features(args.dump, path, floored_lag_energy=True)
            totals[snr][3] += int(np.sum((engine[:n, 43] > 0.5) == truth))
    for snr in SNRS:
        frames, rnn, speex, engine, vad = totals[snr]
        print("snr %d frames %d rnn %.3f engine %.3f speex %.3f vad %.3f" %
              (snr, frames, rnn / frames, engine / frames, speex / frames, vad / frames))


if __name__ == "__main__":
    main()
