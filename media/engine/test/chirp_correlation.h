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

#include <ctype.h>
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
// share of windows correlating at 0.9 or better; over those windows, how far
// the played level strays from the sent one (correlation ignores scale, so a
// window played at twice the amplitude still matches); and the played samples
// at full scale.
struct TrackedAlignment {
  double median = 0;
  double share_at_least_0_9 = 0;
  // The largest |played - sent| RMS level, in dB, of a window matched at 0.9
  // or better, and the number of such windows more than 1 dB off.
  double max_level_error_db = 0;
  int windows_off_level = 0;
  int clipped_samples = 0;
  // Per window, in order: "played-sent dB" of a matched window, "-" for one
  // that did not match; for failure messages.
  std::string window_levels;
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
level_errors = []
window_levels = []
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
    if c[best] >= 0.9:
        played_db = 10 * np.log10(seg_energy[best] / window + 1e-9)
        sent_db = 10 * np.log10(np.dot(ref, ref) / window + 1e-9)
        level_errors.append(abs(played_db - sent_db))
        window_levels.append('%.1f' % (played_db - sent_db))
    else:
        window_levels.append('-')
    pos = start + best + window
scores = np.array(scores)
level_errors = np.array(level_errors + [0.0])
clipped = int(np.sum((played >= 32767) | (played <= -32768)))
print(float(np.median(scores)), float(np.mean(scores >= 0.9)), float(np.max(level_errors)),
      int(np.sum(level_errors > 1.0)), clipped, ','.join(window_levels))
)");
  TrackedAlignment alignment;
  test::CommandResult result =
      test::RunCommand("/usr/bin/python3 " + script + " " + sent_wav + " " + played_raw);
  EXPECT_EQ(0, result.exit_status) << result.output;
  int consumed = 0;
  EXPECT_EQ(5, sscanf(result.output.c_str(), "%lf %lf %lf %d %d %n", &alignment.median,
                      &alignment.share_at_least_0_9, &alignment.max_level_error_db,
                      &alignment.windows_off_level, &alignment.clipped_samples, &consumed))
      << result.output;
  alignment.window_levels = result.output.substr(static_cast<size_t>(consumed));
  while (!alignment.window_levels.empty() && isspace(static_cast<unsigned char>(alignment.window_levels.back()))) {
    alignment.window_levels.pop_back();
  }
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
