// The chirp the voice call tests send, and the numpy reference that aligns
// what was played with what was sent.
//
//   ASSERT_TRUE(test::MakeChirp(ffmpeg, dir.path() + "/chirp.wav"));
//   test::Alignment a = test::Align(&dir, chirp_wav, played_s16le_path);
//   EXPECT_GE(a.correlation, 0.99);
//   test::TrackedAlignment t = test::TrackAlign(&dir, chirp_wav, played_s16le_path);
//   EXPECT_GE(t.median, 0.9);   // with loss: windows matched one by one
#ifndef MEDIA_ENGINE_TEST_CHIRP_CORRELATION_H_
#define MEDIA_ENGINE_TEST_CHIRP_CORRELATION_H_

#include <stdio.h>

#include <string>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace test {

struct Alignment {
  int lag = -1;
  double correlation = 0;
};

// The lag (in samples) at which `played_raw` (s16le mono) best matches the
// WAV file `sent_wav`, and their normalised correlation there, by numpy.
inline Alignment Align(test::TempDir* dir, const std::string& sent_wav, const std::string& played_raw) {
  const std::string script = dir->WriteFile("correlate.py", R"(
import sys, wave, numpy as np
with wave.open(sys.argv[1]) as w:
    sent = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
played = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
n = len(sent) + len(played)
size = 1 << (n - 1).bit_length()
xc = np.fft.irfft(np.fft.rfft(played, size) * np.conj(np.fft.rfft(sent, size)), size)
lag = int(np.argmax(xc[:len(played)]))
segment = played[lag:lag + len(sent)]
ref = sent[:len(segment)]
print(lag, float(np.dot(segment, ref) / np.sqrt(np.dot(segment, segment) * np.dot(ref, ref))))
)");
  Alignment alignment;
  test::CommandResult result =
      test::RunCommand("/usr/bin/python3 " + script + " " + sent_wav + " " + played_raw);
  EXPECT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(2, sscanf(result.output.c_str(), "%d %lf", &alignment.lag, &alignment.correlation))
      << result.output;
  return alignment;
}

// How well `played_raw` follows `sent_wav` when the far side's jitter buffer
// stretches time (loss concealment inserts audio, acceleration removes it):
// the sent audio in 100 ms windows, each matched within +-100 ms of where the
// previous one ended, starting from the best global lag. The median and the
// share of windows correlating at 0.9 or better.
struct TrackedAlignment {
  double median = 0;
  double share_at_least_0_9 = 0;
};

inline TrackedAlignment TrackAlign(test::TempDir* dir, const std::string& sent_wav,
                                   const std::string& played_raw) {
  const std::string script = dir->WriteFile("track.py", R"(
import sys, wave, numpy as np
with wave.open(sys.argv[1]) as w:
    rate = w.getframerate()
    sent = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
played = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
def xcorr(a, b):
    size = 1 << (len(a) + len(b) - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)[:len(a) - len(b) + 1]
pos = int(np.argmax(xcorr(played, sent)[:len(played)])) if len(played) >= len(sent) else 0
window = rate // 10
search = rate // 10
scores = []
for k in range(len(sent) // window):
    ref = sent[k * window:(k + 1) * window]
    start = max(0, pos - search)
    region = played[start:pos + search + window]
    if len(region) < window:
        scores.append(0.0)
        continue
    energy = np.concatenate(([0.0], np.cumsum(region * region)))
    seg_energy = energy[window:] - energy[:-window]
    c = xcorr(region, ref) / np.sqrt(seg_energy * np.dot(ref, ref) + 1e-9)
    best = int(np.argmax(c))
    scores.append(float(c[best]))
    pos = start + best + window
scores = np.array(scores)
print(float(np.median(scores)), float(np.mean(scores >= 0.9)))
)");
  TrackedAlignment alignment;
  test::CommandResult result =
      test::RunCommand("/usr/bin/python3 " + script + " " + sent_wav + " " + played_raw);
  EXPECT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(2, sscanf(result.output.c_str(), "%lf %lf", &alignment.median, &alignment.share_at_least_0_9))
      << result.output;
  return alignment;
}

// ffmpeg's chirp: 200 Hz to 4 kHz in 5 s at half scale, mono 48 kHz.
inline bool MakeChirp(const std::string& ffmpeg, const std::string& path) {
  return test::RunCommand(ffmpeg + " -nostdin -loglevel error -y -f lavfi -i "
                                   "\"aevalsrc=0.5*sin(2*PI*(200*t+380*t*t)):s=48000:d=5\" "
                                   "-ac 1 -c:a pcm_s16le " + path)
             .exit_status == 0;
}

}  // namespace test

#endif  // MEDIA_ENGINE_TEST_CHIRP_CORRELATION_H_
