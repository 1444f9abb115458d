/*
 * Checks AudioMixerImpl by feeding ScriptedMixerSource frames through Mix and asserting on the
 * output rate, which sources are mixed, the first-time fade-in, muted and empty results,
 * saturation with and without the limiter, liveness logging, source-list edges and channel
 * remixing. Most tests use MixerWithoutLimiter so output samples can be predicted from plain
 * saturating sums. The last test records random calls and compares every output sample with a
 * Python numpy model, skipping when that tool cannot run.
 */
#include "modules/audio_mixer/audio_mixer_impl.h"

#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "modules/audio_mixer/audio_mixer_test_sources.h"
#include "modules/audio_mixer/default_output_rate_calculator.h"
#include "rtc_base/monotonic_clock.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using ::test::ScriptedMixerSource;
using Info = AudioMixer::Source::AudioFrameInfo;

// Without the limiter the sum is only clamped to int16, so tests can predict each sample exactly.
rtc::scoped_refptr<AudioMixerImpl> MixerWithoutLimiter(const rtc::MonotonicClock* clock = nullptr) {
  return AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(),
                                /*use_limiter=*/false, clock);
}

TEST(AudioMixerImplTest, OutputRateIsTheSmallestNativeRateCoveringEverySource) {
  struct Case {
    std::vector<int> preferred;
    int expected;
  };
  // 44100 with 16000 needs 48000; 22050 rounds up to 32000; 96000 and an empty list both give
  // 48000.
  const Case cases[] = {
      {{16000, 44100}, 48000}, {{8000}, 8000},  {{22050}, 32000}, {{}, 48000},
      {{8000, 16000}, 16000},  {{96000}, 48000}, {{32000}, 32000},
  };
  for (const Case& c : cases) {
    DefaultOutputRateCalculator calculator;
    EXPECT_EQ(calculator.CalculateOutputRate(c.preferred), c.expected)
        << ::testing::PrintToString(c.preferred);
    // The mixer asks its sources at that rate.
    auto mixer = AudioMixerImpl::Create();
    std::vector<std::unique_ptr<ScriptedMixerSource>> sources;
    for (int rate : c.preferred) {
      sources.push_back(std::make_unique<ScriptedMixerSource>(rate));
      mixer->AddSource(sources.back().get());
    }
    AudioFrame out;
    // For the empty case the mixer has no sources and still reports the calculator's 48000.
    mixer->Mix(1, &out);
    EXPECT_EQ(out.sample_rate_hz_, c.expected);
    EXPECT_EQ(out.samples_per_channel_, static_cast<size_t>(c.expected / 100));
  }
}

TEST(AudioMixerImplTest, SixLoudestOfSevenAreMixed) {
  auto mixer = MixerWithoutLimiter();
  std::vector<std::unique_ptr<ScriptedMixerSource>> sources;
  // The quietest is in the middle of the list; a louder passive source
  // ranks below every voice-active one.
  const int16_t levels[] = {700, 600, 500, 100, 400, 300, 200};
  for (int16_t level : levels) {
    sources.push_back(std::make_unique<ScriptedMixerSource>());
    sources.back()->level = level;
    mixer->AddSource(sources.back().get());
  }
  AudioFrame out;
  mixer->Mix(1, &out);
  for (size_t i = 0; i < sources.size(); ++i) {
    // Index 3 (level 100) is seventh by energy and the only one left out.
    EXPECT_EQ(mixer->GetAudioSourceMixabilityStatusForTest(sources[i].get()), i != 3) << i;
  }
  sources[0]->vad = AudioFrame::kVadPassive;
  // 700 is now passive and ranks below all six active ones, so it drops out and level 100 comes
  // back in.
  mixer->Mix(1, &out);
  EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(sources[0].get()));
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(sources[3].get()));
}

TEST(AudioMixerImplTest, ASourceIsFadedInOnlyTheFirstTimeItIsMixed) {
  auto mixer = MixerWithoutLimiter();
  ScriptedMixerSource a, b;
  a.level = 1000;
  b.level = 0;
  mixer->AddSource(&a);
  mixer->AddSource(&b);
  AudioFrame out;
  // At the default 48000 Hz a's 1000 is faded from gain 0 over 480 samples: slot 0 is 0, slot 240
  // is 500 and slot 479 is 997; b adds nothing.
  mixer->Mix(1, &out);
  const int16_t* data = out.data();
  EXPECT_EQ(data[0], 0);
  EXPECT_NEAR(data[240], 500, 1);
  EXPECT_LT(data[479], 1000);
  EXPECT_GE(data[479], 997);
  for (size_t i = 1; i < 480; ++i) ASSERT_GE(data[i], data[i - 1]);
  // Gain is now 1, so the whole frame is flat at 1000.
  mixer->Mix(1, &out);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(out.data()[i], 1000) << i;
  // Dropping out (muted) and coming back does not fade again.
  a.result = Info::kMuted;
  mixer->Mix(1, &out);
  a.result = Info::kNormal;
  mixer->Mix(1, &out);
  // The muted call left a's gain at 1, so the next frame starts at full level.
  EXPECT_EQ(out.data()[0], 1000);
}

TEST(AudioMixerImplTest, MutedAndEmptyMixes) {
  AudioFrame out;
  {
    auto mixer = MixerWithoutLimiter();
    ScriptedMixerSource muted;
    muted.result = Info::kMuted;
    mixer->AddSource(&muted);
    // A lone muted source gives a muted output that still carries the requested channel count.
    mixer->Mix(2, &out);
    EXPECT_TRUE(out.muted());
    EXPECT_EQ(out.num_channels_, 2u);
  }
  {
    auto mixer = MixerWithoutLimiter();
    ScriptedMixerSource muted, failing;
    muted.result = Info::kMuted;
    failing.result = Info::kError;
    mixer->AddSource(&muted);
    mixer->AddSource(&failing);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    // Muted plus failing: nothing is mixable, yet the output is an unmuted frame of zeros and the
    // failure is logged.
    mixer->Mix(1, &out);
    EXPECT_FALSE(out.muted());
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(out.data()[i], 0);
    EXPECT_TRUE(log.Contains("GetAudioFromSources: failed to GetAudioFrameWithInfo() from source"));
  }
  {
    auto mixer = MixerWithoutLimiter();
    // No sources at all: a muted frame at 48000 Hz with elapsed time -1.
    mixer->Mix(1, &out);
    EXPECT_TRUE(out.muted());
    EXPECT_EQ(out.sample_rate_hz_, 48000);
    EXPECT_EQ(out.elapsed_time_ms_, -1);
  }
}

TEST(AudioMixerImplTest, FullScaleFramesStayInRange) {
  struct Case {
    bool use_limiter;
    int16_t level;
  };
  for (const Case& c : {Case{true, 32767}, Case{true, -32768}, Case{false, 32767},
                        Case{false, -32768}}) {
    SCOPED_TRACE(::testing::Message() << c.use_limiter << " " << c.level);
    auto mixer = AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(),
                                        c.use_limiter);
    ScriptedMixerSource a, b;
    a.level = b.level = c.level;
    a.channels = b.channels = 2;
    mixer->AddSource(&a);
    mixer->AddSource(&b);
    AudioFrame out;
    // Two full-scale sources over 20 calls; their doubled sum must be clamped or limited, never
    // flip sign.
    for (int call = 0; call < 20; ++call) {
      mixer->Mix(2, &out);
      // The sum keeps its sign: nothing wraps around.
      for (size_t i = 0; i < 960; ++i) {
        ASSERT_TRUE(c.level > 0 ? out.data()[i] >= 0 : out.data()[i] <= 0) << i;
      }
    }
    // The last frame of the last call must still sit near full scale.
    EXPECT_GE(std::abs(out.data()[959]), 32000);
  }
}

TEST(AudioMixerImplTest, LimiterPullsAnOverloadedSumBelowFullScale) {
  for (bool use_limiter : {true, false}) {
    auto mixer = AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(),
                                        use_limiter);
    ScriptedMixerSource a, b;
    // 33000 together: inside the limiter's knee, above what int16 holds.
    a.level = b.level = 16500;
    mixer->AddSource(&a);
    mixer->AddSource(&b);
    AudioFrame out;
    for (int call = 0; call < 20; ++call) mixer->Mix(1, &out);
    // With the limiter the 33000 sum settles between 30000 and 32767; without it the sum clamps to
    // 32767.
    if (use_limiter) {
      EXPECT_LT(out.data()[479], 32767);
      EXPECT_GT(out.data()[479], 30000);
    } else {
      EXPECT_EQ(out.data()[479], 32767);
    }
  }
}

TEST(AudioMixerImplTest, LivenessLineAtMostEveryFiveSeconds) {
  // Starts far above 5000 ms so the very first Mix already passes the interval check.
  rtc::ManualMonotonicClock clock(100000);
  auto mixer = MixerWithoutLimiter(&clock);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  AudioFrame out;
  for (int call = 0; call < 1200; ++call) {  // 12 s
    mixer->Mix(1, &out);
    clock.AdvanceMs(10);
  }
  // At 100000, then after more than 5000 ms: 105010 and 110020.
  EXPECT_EQ(log.Count("Debug PlayOut Thread Running"), 3u);
}

TEST(AudioMixerImplTest, SourceListEdges) {
  auto mixer = MixerWithoutLimiter();
  ScriptedMixerSource a, stranger;
  a.level = 100;
  EXPECT_TRUE(mixer->AddSource(&a));
  // A second add of the same source is refused, and removing an unknown source changes nothing.
  EXPECT_FALSE(mixer->AddSource(&a));
  mixer->RemoveSource(&stranger);
  AudioFrame out;
  mixer->Mix(1, &out);
  EXPECT_EQ(a.calls.load(), 1);  // pulled once, not once per AddSource
  mixer->RemoveSource(&a);
  mixer->Mix(1, &out);
  EXPECT_EQ(a.calls.load(), 1);
  // After removal the source is no longer pulled and, with no sources left, the output is muted.
  EXPECT_TRUE(out.muted());
}

TEST(AudioMixerImplTest, ChannelCountsWithoutALayout) {
  auto mixer = MixerWithoutLimiter();
  ScriptedMixerSource normal, wide, none;
  normal.level = 10;
  normal.channels = 2;
  wide.level = 1000;
  wide.channels = 9;
  none.channels = 0;
  mixer->AddSource(&normal);
  mixer->AddSource(&wide);
  // wide has 9 channels and none has 0; both are skipped, leaving only normal.
  mixer->AddSource(&none);
  AudioFrame out;
  mixer->Mix(12, &out);  // more than 8 channels: mixed as 8
  EXPECT_EQ(out.num_channels_, 8u);
  EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(&wide));
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&normal));
  // Stereo into 7.1 through the channel mixer: front left and right only.
  mixer->Mix(12, &out);
  // Checked on the second Mix because the first one faded normal in from gain 0; slot 2 is the
  // first channel past front left and right.
  EXPECT_EQ(out.data()[0], 10);
  EXPECT_EQ(out.data()[1], 10);
  EXPECT_EQ(out.data()[2], 0);
}

TEST(AudioMixerImplTest, StereoAndMonoAreRemixedToTheOutput) {
  auto mixer = MixerWithoutLimiter();
  ScriptedMixerSource mono, stereo;
  mono.level = 100;
  stereo.channels = 2;
  stereo.samples.assign(960, 0);
  for (size_t i = 0; i < 480; ++i) {
    stereo.samples[2 * i] = 200;
    stereo.samples[2 * i + 1] = 400;
  }
  mixer->AddSource(&mono);
  mixer->AddSource(&stereo);
  AudioFrame out;
  // The first Mix fades both sources in; the checks use the second and third calls.
  mixer->Mix(1, &out);
  mixer->Mix(1, &out);
  // Mono output: the stereo pair 200 and 400 is downmixed to 300 and added to the mono 100.
  EXPECT_EQ(out.data()[100], 100 + 300);
  mixer->Mix(2, &out);
  // Stereo output: mono 100 goes to both channels; slot 100 is interleaved indices 200 and 201.
  EXPECT_EQ(out.data()[200], 100 + 200);
  EXPECT_EQ(out.data()[201], 100 + 400);
}

// Random frames for eight sources over several calls, some muted, some
// failing, some passive, against the numpy model of ranking, fade-in and the
// saturating sum.
TEST(AudioMixerImplTest, MatchesTheNumpyModelWithoutLimiter) {
  constexpr size_t kChannels = 2;
  constexpr int kRate = 16000;
  // 160 samples per channel at 16 kHz, interleaved stereo: 320 values per frame.
  constexpr size_t kSamples = kRate / 100 * kChannels;
  std::mt19937 rng(7);
  auto mixer = MixerWithoutLimiter();
  std::vector<std::unique_ptr<ScriptedMixerSource>> sources;
  // Eight sources, two more than the mixer mixes at once, so ranking decides which ones drop out.
  for (int i = 0; i < 8; ++i) {
    sources.push_back(std::make_unique<ScriptedMixerSource>(kRate));
    sources.back()->channels = kChannels;
    mixer->AddSource(sources.back().get());
  }
  std::ostringstream input;
  std::ostringstream actual;
  // Model input: a C line with channels and rate, then per call an M line with the source count
  // and one S line per source giving its result and VAD as integers followed by its samples.
  input << "C " << kChannels << " " << kRate << "\n";
  for (int call = 0; call < 12; ++call) {
    input << "M " << sources.size() << "\n";
    for (auto& source : sources) {
      const uint32_t pick = rng() % 10;
      // Each call every source is muted with chance 1/10, fails with chance 1/10 and is otherwise
      // normal; one in three is passive.
      source->result = pick == 0 ? Info::kMuted : pick == 1 ? Info::kError : Info::kNormal;
      source->vad = rng() % 3 == 0 ? AudioFrame::kVadPassive : AudioFrame::kVadActive;
      // Loud enough that several together saturate.
      const int amplitude = static_cast<int>(rng() % 30000);
      source->samples.resize(kSamples);
      for (int16_t& s : source->samples) {
        s = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
      }
      input << "S " << static_cast<int>(source->result) << " " << static_cast<int>(source->vad);
      // Muted samples are written as zeros since the mixer never mixes a muted frame.
      for (int16_t s : source->samples) input << " " << (source->result == Info::kMuted ? 0 : s);
      input << "\n";
    }
    AudioFrame out;
    mixer->Mix(kChannels, &out);
    // A muted output is recorded as the word muted instead of samples.
    if (out.muted()) {
      actual << "muted\n";
      continue;
    }
    for (size_t i = 0; i < kSamples; ++i) actual << (i ? " " : "") << out.data()[i];
    actual << "\n";
  }
  const ::test::CommandResult model = ::test::RunPythonScript(
      "import runpy\n"
      "runpy.run_path('" NORVANE_AUDIO_MIXER_MODEL "', run_name='__main__')\n",
      input.str());
  // If the model cannot run, the script output goes to the skip-without-tool check instead of
  // being compared.
  if (model.exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3 with numpy for the mixer model: " << model.output);
  }
  // Exact text match: every sample of every call must equal the model's.
  EXPECT_EQ(model.output, actual.str());
}

}  // namespace
}  // namespace vrtc
