// Independent checks of the signal stages against numpy models: the period
// that time stretching removes or inserts and the quality of its splice,
// the concealment's pitch lags and fading, and the DTMF tones (frequencies
// by FFT, level per dB of attenuation, the resonator sample by sample).
#include <math.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/comfort_noise.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/test/null_decoder_factory.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

// Writes space-separated integers, the line format the Python models split on.
std::string Join(const std::vector<int16_t>& v) {
  std::ostringstream out;
  for (size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << v[i];
  return out.str();
}

// Copies channel 0 only; every stage here runs mono.
std::vector<int16_t> Channel0(const AudioMultiVector& audio) {
  std::vector<int16_t> out(audio.Size());
  audio[0].CopyTo(audio.Size(), 0, out.data());
  return out;
}

// Each case: a header line, the input, the output. The model prints one
// line per case, "ok" or what differs.
const char kStretchModel[] = R"PY(
import sys
import numpy as np

def period_of(x, lo, hi):
    x = x.astype(np.float64)
    n = len(x) - hi
    ref = x[hi:hi + n]
    best, best_lag = -2.0, lo
    scores = []
    for lag in range(lo, hi):
        seg = x[hi - lag:hi - lag + n]
        c = np.dot(ref, seg) / np.sqrt(np.dot(ref, ref) * np.dot(seg, seg) + 1e-9)
        scores.append((lag, c))
    top = max(c for _, c in scores)
    # The fundamental: the shortest lag as good as the best.
    for lag, c in scores:
        if c >= top - 1e-5:
            return lag

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 2 < len(lines) and lines[i]:
    kind, fs, fast, change = lines[i].split()
    fs, fast, change = int(fs), int(fast), int(change)
    x = np.array(lines[i + 1].split(), dtype=np.int64)
    y = np.array(lines[i + 2].split(), dtype=np.int64)
    i += 3
    fm = fs // 8000
    period = period_of(x, 20 * fm, 120 * fm)
    l15 = 120 * fm
    # The pitch search refines a 4 kHz lag, so it may land one 8 kHz
    # sample (fs_mult samples) beside the true period; fast mode removes
    # as many of the found periods as fit in 15 ms.
    found = None
    for p in range(period - fm, period + fm + 1):
        k = l15 // p if (kind == "acc" and fast) else 1
        if p * k == change:
            found = p
    if found is None:
        print("period %d, stretched by %d" % (period, change))
        continue
    if kind == "acc":
        ideal = np.concatenate([x[:l15], x[l15 + change:]])
    else:
        ideal = np.concatenate([x[:l15 + change], x[l15:]])
    # A period a sample off leaves a phase step at the splice.
    limit = -40 if found == period else -25
    if len(y) != len(ideal):
        print("length %d, expected %d" % (len(y), len(ideal)))
        continue
    err = np.sum((y - ideal).astype(np.float64) ** 2)
    sig = np.sum(ideal.astype(np.float64) ** 2)
    db = 10 * np.log10(err / sig + 1e-20)
    print("ok" if db < limit else "splice distortion %.1f dB" % db)
)PY";

TEST(SignalStagesReferenceTest, TimeStretchingRemovesAndInsertsWholePeriods) {
  // Without python3 and numpy, the test goes through TOOL_MISSING_SKIP_OR_FAIL.
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  BackgroundNoise noise(1);
  std::string cases;
  size_t count = 0;
  for (int fs : {8000, 16000}) {
    // Both stretchers are built once per rate and reused for every tone.
    std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(fs, 1, noise);
    std::unique_ptr<PreemptiveExpand> expand =
        PreemptiveExpandFactory().Create(fs, 1, noise, static_cast<size_t>(fs / 1600));
    // Tones of 100 to 400 Hz whose period is whole at 8 kHz.
    for (double f : {100.0, 125.0, 160.0, 200.0, 250.0, 400.0}) {
      // 30 ms: 240 samples at 8 kHz, 480 at 16 kHz.
      const size_t length = static_cast<size_t>(fs * 30 / 1000);
      const std::vector<int16_t> input = test::Sine(f, fs, length, 12000.0, 0.3);
      // fast 0 and 1 test both accelerate modes. The model allows fast mode to remove several
      // periods, as many as fit in 15 ms.
      for (int fast : {0, 1}) {
        AudioMultiVector out(1);
        size_t change = 0;
        ASSERT_EQ(TimeStretch::kSuccess,
                  accelerate->Process(input.data(), length, fast != 0, &out, &change));
        // The header line "acc fs fast change" is split into exactly these four fields by the
        // model.
        cases += "acc " + std::to_string(fs) + " " + std::to_string(fast) + " " +
                 std::to_string(change) + "\n" + Join(input) + "\n" + Join(Channel0(out)) + "\n";
        ++count;
      }
      AudioMultiVector out(1);
      size_t change = 0;
      // With old_data_length 0, the unmodified part is the 15 ms (120*fs_mult samples) that the
      // model's ideal also keeps before the inserted period.
      ASSERT_EQ(TimeStretch::kSuccess, expand->Process(input.data(), length, 0, &out, &change));
      cases += "pe " + std::to_string(fs) + " 0 " + std::to_string(change) + "\n" + Join(input) +
               "\n" + Join(Channel0(out)) + "\n";
      ++count;
    }
  }
  // The model reads its cases from the file named by sys.argv[1] and prints one line per case. A
  // nonzero exit means the script itself failed.
  const test::CommandResult result = test::RunPythonScript(kStretchModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  // Every printed line must be "ok". The count check below catches a model that stops early or
  // prints extra lines. There are 2 rates × 6 tones × 3 cases = 36.
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  EXPECT_EQ(count, seen);
}

const char kExpandModel[] = R"PY(
import sys
import numpy as np

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 2 < len(lines) and lines[i]:
    fs, lag = (int(v) for v in lines[i].split())
    x = np.array(lines[i + 1].split(), dtype=np.float64)
    energies = np.array(lines[i + 2].split(), dtype=np.float64)
    i += 3
    fm = fs // 8000
    # Normalised autocorrelation of the last 256 fs_mult samples; the peak
    # nearest the concealment's lag among lags of equal height.
    x = x[-256 * fm:]
    n = 60 * fm
    ref = x[-n:]
    scores = {}
    for l in range(20 * fm, 120 * fm):
        seg = x[-n - l:len(x) - l]
        scores[l] = np.dot(ref, seg) / np.sqrt(np.dot(ref, ref) * np.dot(seg, seg))
    top = max(scores.values())
    peaks = [l for l, c in scores.items() if c >= top - 2e-3 and
             c >= scores.get(l - 1, -2) and c >= scores.get(l + 1, -2)]
    near = min(peaks, key=lambda p: abs(p - lag))
    problems = []
    if abs(near - lag) > 2:
        problems.append("lag %d, numpy peaks %s" % (lag, peaks))
    rising = [k for k in range(4, len(energies)) if energies[k] > energies[k - 1] * 1.0001 + 1]
    if rising:
        problems.append("energy rises at calls %s" % [k + 1 for k in rising])
    print("ok" if not problems else "; ".join(problems))
)PY";

TEST(SignalStagesReferenceTest, ExpandLagsMatchTheAutocorrelationPeak) {
  // Same tool gate as above, for the numpy autocorrelation model.
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::string cases;
  size_t count = 0;
  for (int fs : {8000, 16000, 32000}) {
    for (double f : {100.0, 130.0, 170.0, 220.0, 300.0, 400.0}) {
      test::SignalStageChain chain(fs, 1);
      chain.FillWithSine(f, 9000.0);
      // The history saved before concealment is the last 256*fs_mult samples, the same window the
      // model analyses.
      std::vector<int16_t> history(256 * chain.fs_mult);
      chain.sync_buffer[0].CopyTo(history.size(), chain.sync_buffer.Size() - history.size(),
                                  history.data());
      AudioMultiVector out(1);
      std::vector<int16_t> energies;
      std::ostringstream energy_line;
      // Twenty concealment calls. The model requires the mean energy not to rise from the fifth
      // call on, with a small relative and absolute tolerance.
      for (int k = 0; k < 20; ++k) {
        chain.expand->Process(&out);
        // Each output is appended to the sync buffer, as playout would append it, before the next
        // call.
        chain.sync_buffer.PushBack(out);
        double e = 0;
        for (size_t i = 0; i < out.Size(); ++i) e += static_cast<double>(out[0][i]) * out[0][i];
        // The energy per call is the mean square of channel 0, truncated to an integer.
        energy_line << (k ? " " : "") << static_cast<int64_t>(e / out.Size());
      }
      // The lag is read after all twenty calls. The model accepts it within 2 samples of the
      // nearest equally high autocorrelation peak.
      cases += std::to_string(fs) + " " + std::to_string(chain.expand->expand_lag(0)) + "\n" +
               Join(history) + "\n" + energy_line.str() + "\n";
      ++count;
    }
  }
  // Eighteen cases: 3 rates × 6 tones.
  const test::CommandResult result = test::RunPythonScript(kExpandModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  EXPECT_EQ(count, seen);
}

const char kDtmfModel[] = R"PY(
import sys
import numpy as np

LOW = [941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941]
HIGH = [1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633]

def oscillator(fs, f, n):
    c = int(np.round(2 * np.cos(2 * np.pi * f / fs) * 16384))
    h0, h1 = int(np.round(np.sin(2 * np.pi * f / fs) * 16384)), 0
    out = []
    for _ in range(n):
        y = ((c * h1 + 8192) >> 14) - h0
        y = (y + 32768) % 65536 - 32768
        h0, h1 = h1, y
        out.append(y)
    return out

def rms(x):
    return np.sqrt(np.mean(np.asarray(x, dtype=np.float64) ** 2))

lines = open(sys.argv[1]).read().split("\n")
i = 0
levels = {}
while i + 1 < len(lines) and lines[i]:
    fs, event, att = (int(v) for v in lines[i].split())
    y = np.array(lines[i + 1].split(), dtype=np.int64)
    i += 2
    n = len(y)
    amp = int(np.round(16141 * 10 ** (-att / 20)))
    lo, hi = oscillator(fs, LOW[event], n), oscillator(fs, HIGH[event], n)
    model = [(((23171 * l + 32768 * h + 16384) >> 15) * amp + 8192) >> 14 for l, h in zip(lo, hi)]
    problems = []
    if list(y) != model:
        k = next(k for k in range(n) if y[k] != model[k])
        problems.append("sample %d: %d, model %d" % (k, y[k], model[k]))
    spectrum = np.abs(np.fft.rfft(y * np.hanning(n), 16 * n))
    freqs = np.fft.rfftfreq(16 * n, 1.0 / fs)
    found = []
    for f in (LOW[event], HIGH[event]):
        band = (freqs > f * 0.9) & (freqs < f * 1.1)
        found.append(freqs[band][np.argmax(spectrum[band])])
    for f, g in zip((LOW[event], HIGH[event]), found):
        if abs(g - f) > 0.015 * f:
            problems.append("tone %d Hz found at %.1f Hz" % (f, g))
    levels[(fs, event, att)] = rms(y)
    print("ok" if not problems else "; ".join(problems))

# Level per dB of attenuation, relative to 0 dB.
for (fs, event, att), level in sorted(levels.items()):
    if att == 0:
        continue
    ref = levels.get((fs, event, 0))
    if ref is None:
        continue
    drop = 20 * np.log10(ref / level)
    print("ok" if abs(drop - att) <= 0.5 else "attenuation %d dB measured %.2f dB" % (att, drop))
)PY";

TEST(SignalStagesReferenceTest, DtmfTonesMatchTheResonatorModel) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::string cases;
  size_t count = 0;
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int event : {0, 1, 5, 9, 11, 15}) {
      // Attenuation 0 comes first, but the model sorts levels before comparing, so the order does
      // not matter.
      for (int att : {0, 3, 10, 20}) {
        DtmfToneGenerator tone;
        // Init returns 0 for every rate, event and attenuation listed here.
        ASSERT_EQ(0, tone.Init(fs, event, att));
        AudioMultiVector out(1);
        // 100 ms: 800 samples at 8 kHz, 4800 at 48 kHz.
        const size_t n = static_cast<size_t>(fs / 10);  // 100 ms
        // Generate returns the number of samples written, which must equal n.
        ASSERT_EQ(static_cast<int>(n), tone.Generate(n, &out));
        cases += std::to_string(fs) + " " + std::to_string(event) + " " + std::to_string(att) +
                 "\n" + Join(Channel0(out)) + "\n";
        // The model prints one line per tone. For each non-zero attenuation it prints a second
        // line, the level drop against the 0 dB tone of the same rate and event, which must be
        // within 0.5 dB. That gives 24 + 3*24*2 = 168 lines in all.
        count += att == 0 ? 1 : 2;
      }
    }
  }
  // Each tone must also match the model sample for sample, and its two frequencies must be found
  // by FFT within 1.5%.
  const test::CommandResult result = test::RunPythonScript(kDtmfModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "line " << seen;
    ++seen;
  }
  EXPECT_EQ(count, seen);
}

// The noise's spectrum against the LPC envelope RFC 3389 describes: the
// SID's reflection coefficients k = (byte - 127) / 128, stepped up into
// A(z) = 1 + sum a_i z^-i; the envelope is 1 / |A|^2.
const char kCngModel[] = R"PY(
import sys
import numpy as np
from scipy import signal

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 1 < len(lines) and lines[i]:
    sid = [int(v) for v in lines[i].split()]
    y = np.array(lines[i + 1].split(), dtype=np.float64)
    i += 2
    a = np.array([1.0])
    for b in sid[1:]:
        k = (b - 127) / 128.0
        a = np.concatenate([a, [0.0]]) + k * np.concatenate([a, [0.0]])[::-1]
    f, pxx = signal.welch(y, fs=8000, nperseg=256)
    _, h = signal.freqz([1.0], a, worN=f, fs=8000)
    env = 10 * np.log10(np.abs(h) ** 2)
    meas = 10 * np.log10(pxx + 1e-12)
    # The detrended DC bin and the Nyquist bin hold half a bin of power.
    band = (env > env.max() - 25) & (f > 40) & (f < 3960)
    diff = meas[band] - env[band]
    diff -= np.median(diff)
    worst = np.max(np.abs(diff))
    print("ok" if worst <= 3.0 else "envelope off by %.1f dB" % worst)
)PY";

TEST(SignalStagesReferenceTest, ComfortNoiseFollowsTheSidEnvelope) {
  // scipy supplies welch and freqz for the envelope comparison.
  if (!test::ToolAvailable("python3:scipy")) TOOL_MISSING_SKIP_OR_FAIL("python3:scipy");
  const std::vector<std::vector<uint8_t>> sids = {
      {40, 127},                          // flat
      {35, 200, 127, 100},                // low-pass, order 3
      {30, 60, 150, 120, 140},            // high-pass-ish, order 4
      {45, 180, 90, 150, 110, 130, 120, 127, 125},  // order 8
  };
  std::string cases;
  for (const std::vector<uint8_t>& sid : sids) {
    DecoderDatabase db(::test::NullDecoderFactory::Create(), absl::nullopt);
    // Payload type 13 is registered as CN at 8 kHz, the rate the model's welch and freqz assume.
    ASSERT_EQ(DecoderDatabase::kOK, db.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1)));
    SyncBuffer sync_buffer(1, 8640);
    ComfortNoise cn(8000, &db, &sync_buffer);
    Packet packet;
    packet.payload_type = 13;
    packet.payload.SetData(sid.data(), sid.size());
    // Each SID is loaded into a fresh ComfortNoise, so no earlier description carries over.
    ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(packet));
    std::vector<int16_t> noise;
    // 350 calls of 160 samples (20 ms at 8 kHz). After the first 50 are skipped, 300 × 160 = 48000
    // samples (6 s) remain for the Welch estimate.
    for (int call = 0; call < 350; ++call) {
      AudioMultiVector out(1);
      ASSERT_EQ(ComfortNoise::kOK, cn.Generate(160, &out));
      // The description is taken over gradually: skip the first calls.
      if (call >= 50) {
        const std::vector<int16_t> block = Channel0(out);
        noise.insert(noise.end(), block.begin(), block.end());
      }
    }
    // Widened to int16 so that Join, which takes int16 vectors, can print the SID bytes.
    std::vector<int16_t> sid16(sid.begin(), sid.end());
    cases += Join(sid16) + "\n" + Join(noise) + "\n";
  }
  // The model compares the shapes only: the median dB difference is removed, and within 25 dB of
  // the envelope's peak no bin may differ by more than 3 dB.
  const test::CommandResult result = test::RunPythonScript(kCngModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "SID " << seen;
    ++seen;
  }
  // One line per SID, four in all.
  EXPECT_EQ(sids.size(), seen);
}

}  // namespace
}  // namespace vrtc
