/*
 * Exercises the engine's key-click suppressor: the factory override, the delay line's
 * interpolation, the one-overlap latency of audio and probability, the undelayed fallback on bad
 * arguments, enabling and disabling read from the log, and how each VAD mode's threshold changes
 * the output. Inputs come from seeded generators, so equal inputs give outputs that can be
 * compared exactly.
 */
#include "modules/audio_processing/transient/transient_suppressor_impl.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// Quiet noise at 16 kHz with a decaying burst (a key click) in the chunks
// the caller marks.
class ClickSource {
 public:
  // Each chunk is 160 samples, which is 10 ms at 16 kHz. A click starts at sample 40 at scale
  // 8000, decays by e every 8 samples, and sits over noise of standard deviation 30.
  std::vector<float> Next(bool click) {
    std::vector<float> out(160);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = 30.f * noise_(rng_);
      if (click && i >= 40)
        out[i] += 8000.f * std::exp(-static_cast<float>(i - 40) / 8.f) * noise_(rng_);
    }
    return out;
  }

 private:
  // A fixed seed means two sources with the same press pattern emit identical samples, which the
  // mode comparisons rely on.
  std::mt19937 rng_{11};
  std::normal_distribution<float> noise_{0.f, 1.f};
};

// Runs `chunks` chunks with presses every 30 chunks (suppression on) and a
// click in each pressed chunk; returns all output.
std::vector<float> RunTyping(TransientSuppressor::VadMode mode, float probability, int chunks) {
  TransientSuppressorImpl ts(mode, 16000, 16000, 1);
  ClickSource source;
  std::vector<float> out;
  for (int chunk = 0; chunk < chunks; ++chunk) {
    const bool press = chunk % 30 == 0;
    std::vector<float> data = source.Next(press);
    ts.Suppress(data.data(), data.size(), 1, nullptr, 160, nullptr, 0, probability, press);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

TEST(OveloTransientSuppressorTest, OverrideFlagCreatesNone) {
  EXPECT_EQ(CreateTransientSuppressor(true, TransientSuppressor::VadMode::kDefault, 48000, 16000,
                                      1),
            nullptr);
  EXPECT_NE(CreateTransientSuppressor(false, TransientSuppressor::VadMode::kDefault, 48000,
                                      16000, 1),
            nullptr);
}

TEST(OveloTransientSuppressorTest, DelayLineWeighsTheChunksAroundTheDelayedInstant) {
  ProbabilityDelayLine line;
  line.Initialize(96, 16000);  // 0.6 of a chunk
  // The previous value is still zero, so only the current value's 0.4 weight counts.
  EXPECT_FLOAT_EQ(line.Delay(1.f), 0.4f);
  EXPECT_FLOAT_EQ(line.Delay(0.5f), 0.6f * 1.f + 0.4f * 0.5f);
  line.Initialize(544, 48000);  // 1 1/15 chunks: the two before the current
  EXPECT_FLOAT_EQ(line.Delay(1.f), 0.f);
  // The 1 now sits in the previous slot, weighted 416/480, and the current value gets no weight.
  // One call later, the 1 is two back and weighted 64/480.
  EXPECT_FLOAT_EQ(line.Delay(0.f), (416.f / 480.f) * 1.f);
  EXPECT_FLOAT_EQ(line.Delay(0.f), (64.f / 480.f) * 1.f);
}

TEST(OveloTransientSuppressorTest, WithoutPressesAudioAndProbabilityComeOneOverlapLate) {
  struct Case {
    int rate;
    size_t delay;
  } const kCases[] = {{16000, 96}, {48000, 544}};
  for (const Case& c : kCases) {
    TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, c.rate, 16000, 1);
    const size_t n = c.rate / 100;
    std::mt19937 rng(c.rate);
    std::uniform_real_distribution<float> noise(-1000.f, 1000.f);
    std::vector<float> in, out;
    ProbabilityDelayLine expected;
    expected.Initialize(static_cast<int>(c.delay), c.rate);
    for (int chunk = 0; chunk < 12; ++chunk) {
      std::vector<float> data(n);
      for (float& v : data)
        v = noise(rng);
      in.insert(in.end(), data.begin(), data.end());
      // Probabilities stay inside [0, 1], so every call reaches the delay line, and a separate
      // line fed the same values gives the exact expected result.
      const float p = 0.05f * chunk;
      EXPECT_EQ(ts.Suppress(data.data(), n, 1, nullptr, 160, nullptr, 0, p, false),
                expected.Delay(p));
      out.insert(out.end(), data.begin(), data.end());
    }
    // The first `delay` output samples come from before the first chunk, so they are not compared.
    for (size_t i = c.delay; i < out.size(); ++i)
      ASSERT_EQ(out[i], in[i - c.delay]) << c.rate << " sample " << i;
  }
}

TEST(OveloTransientSuppressorTest, BadArgumentsReturnTheProbabilityUndelayed) {
  TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, 16000, 16000, 1);
  std::vector<float> data(160, 100.f);
  const std::vector<float> original = data;
  // Each call fails a different check: a probability above 1, a channel count other than the
  // initialised one, and null audio.
  EXPECT_EQ(ts.Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 1.5f, false), 1.5f);
  EXPECT_EQ(data, original);
  EXPECT_EQ(ts.Suppress(data.data(), 160, 2, nullptr, 160, nullptr, 0, 0.3f, false), 0.3f);
  EXPECT_EQ(ts.Suppress(nullptr, 160, 1, nullptr, 160, nullptr, 0, 0.3f, false), 0.3f);
  EXPECT_EQ(data, original);

  // An unsupported rate keeps the suppressor inert.
  TransientSuppressorImpl inert(TransientSuppressor::VadMode::kDefault, 44100, 16000, 1);
  std::vector<float> chunk(441, 5.f);
  // 44100 is a multiple of 100, so construction passes the delay line's check, but the core
  // rejects the rate. Even with a key press, the audio stays unchanged.
  EXPECT_EQ(inert.Suppress(chunk.data(), 441, 1, nullptr, 0, nullptr, 0, 0.25f, true), 0.25f);
  EXPECT_EQ(chunk, std::vector<float>(441, 5.f));
}

TEST(OveloTransientSuppressorTest, SecondPressEnablesOnceAndSilenceDisablesAfter400Chunks) {
  // Info messages must reach the captured log for the counts; the threshold is set back to none at
  // the end.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  platform::ScopedAndroidLogCapture log;
  TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, 16000, 16000, 1);
  ClickSource source;
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& entry : log.entries())
      n += entry.text.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("VAD mode: default"), 1);
  for (int chunk = 0; chunk < 420; ++chunk) {
    // The first press enables detection only, the press at chunk 10 enables suppression, and the
    // press at 15 starts the 400-chunk count.
    const bool press = chunk == 0 || chunk == 10 || chunk == 15;
    std::vector<float> data = source.Next(press);
    ts.Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 0.5f, press);
    if (chunk == 0) {
      EXPECT_TRUE(ts.core().detection_enabled());
      EXPECT_FALSE(ts.core().suppression_enabled());
    }
    if (chunk == 10) {
      EXPECT_TRUE(ts.core().suppression_enabled());
    }
    // Disabling happens on the 400th chunk after the last press, not one earlier.
    if (chunk == 15 + 399) {
      EXPECT_TRUE(ts.core().detection_enabled());
    }
    if (chunk == 15 + 400) {
      EXPECT_FALSE(ts.core().detection_enabled());
      EXPECT_FALSE(ts.core().suppression_enabled());
    }
  }
  EXPECT_EQ(count("[ts] Transient suppression is now enabled."), 1);
  EXPECT_EQ(count("[ts] Transient suppression is now disabled."), 1);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

TEST(OveloTransientSuppressorTest, VadModeSetsWhenAChunkCountsAsUnvoiced) {
  using Mode = TransientSuppressor::VadMode;
  // Past 80 unvoiced chunks restoration turns hard; the RNN mode calls 0.5
  // unvoiced, the default mode does not, and without a detector nothing is.
  const int kChunks = 200;
  // 0.5 is above the default threshold of 0.02, while 0 is below it.
  const std::vector<float> default_voiced = RunTyping(Mode::kDefault, 0.5f, kChunks);
  const std::vector<float> default_unvoiced = RunTyping(Mode::kDefault, 0.f, kChunks);
  EXPECT_NE(default_voiced, default_unvoiced);
  // 0.5 is below the neural threshold of 0.7, so it matches the default mode given 0.
  EXPECT_EQ(RunTyping(Mode::kRnnVad, 0.5f, kChunks), default_unvoiced);
  EXPECT_EQ(RunTyping(Mode::kRnnVad, 0.8f, kChunks), default_voiced);
  // With a threshold of 0, even probability 0 is not below it, so it counts as voiced.
  EXPECT_EQ(RunTyping(Mode::kNoVad, 0.f, kChunks), default_voiced);
}

TEST(OveloTransientSuppressorTest, ClicksComeOutQuieterWhileSuppressing) {
  // Without voice the hard restoration replaces the clicks' peaks.
  TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, 16000, 16000, 1);
  ClickSource source;
  double in_energy = 0, out_energy = 0;
  for (int chunk = 0; chunk < 300; ++chunk) {
    // A press every 20 chunks stays well inside the 400-chunk silence limit, so suppression
    // remains on throughout.
    const bool press = chunk % 20 == 0;
    std::vector<float> data = source.Next(press);
    const bool measured = chunk >= 100;
    if (measured)
      for (float v : data)
        in_energy += v * v;
    // Input energy is summed before the call and output energy after it. The output's one-overlap
    // lateness only shifts a few samples across the window's edges.
    ts.Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 0.f, press);
    if (measured)
      for (float v : data)
        out_energy += v * v;
  }
  // -10 dB means the output holds under a tenth of the input energy.
  EXPECT_LT(10 * std::log10(out_energy / in_energy), -10.0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
