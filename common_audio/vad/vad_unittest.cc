// The voice activity detector: argument checks, mode changes, the low
// percentile, the hangover, the 48 kHz path, the object wrapper and the
// sub-band features against the integer reference model.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/test/reference_model.h"
#include "common_audio/vad/include/vad.h"
#include "common_audio/vad/include/vrtc_vad.h"
#include "common_audio/vad/vad_core.h"
#include "gtest/gtest.h"

namespace {

// Lets unique_ptr free the detector through VrtcVad_Free, so each test's instance is released even
// when an ASSERT leaves the test early.
struct VadDeleter {
  void operator()(VadInst* vad) const { VrtcVad_Free(vad); }
};
using ScopedVad = std::unique_ptr<VadInst, VadDeleter>;

// A failed VrtcVad_Init is recorded as a test failure, but the handle is still returned and the
// caller goes on with it.
ScopedVad NewVad() {
  ScopedVad vad(VrtcVad_Create());
  EXPECT_EQ(0, VrtcVad_Init(vad.get()));
  return vad;
}

// A voiced-like signal: harmonics of 150 Hz with a slow envelope, plus noise.
std::vector<int16_t> Voiced(size_t n, int rate, uint32_t seed, double amplitude = 8000.0) {
  // The fixed seed fixes the noise, so a given seed, length and rate always yield the same samples
  // and a failure repeats.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double s = 0;
    // Twelve harmonics weighted 1/h, each with phase offset h; their weights sum to about 3.10, so
    // at the default amplitude of 8000 the peak is near 8000 * 0.5 * 3.10 = 12400 plus noise,
    // inside the int16 range.
    for (int h = 1; h <= 12; ++h)
      s += std::sin(2 * M_PI * 150.0 * h * t + h) / h;
    // The envelope 0.6 + 0.4 sin(2 pi 3 t) swings between 0.2 and 1.0 three times a second, so
    // frame energies rise and fall like syllables.
    v[i] = static_cast<int16_t>(amplitude * 0.5 * s * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                noise(rng));
  }
  return v;
}

TEST(VrtcVadTest, RefusesBadArguments) {
  ScopedVad vad = NewVad();
  std::vector<int16_t> frame(1440, 0);
  // At 8 kHz only 80, 160 and 240 samples (10, 20, 30 ms) are accepted, so 100 is refused.
  EXPECT_EQ(-1, VrtcVad_Process(vad.get(), 8000, frame.data(), 100));
  EXPECT_EQ(-1, VrtcVad_Process(vad.get(), 16000, frame.data(), 240));  // 15 ms
  // 44.1 kHz is not one of the four supported rates.
  EXPECT_EQ(-1, VrtcVad_Process(vad.get(), 44100, frame.data(), 441));
  EXPECT_EQ(-1, VrtcVad_Process(vad.get(), 8000, nullptr, 80));
  EXPECT_EQ(-1, VrtcVad_Process(nullptr, 8000, frame.data(), 80));
  // All twelve rate and duration pairs succeed on a silent frame; rate / 1000 * ms gives for
  // example 48000 / 1000 * 30 = 1440, the size of `frame`.
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int ms : {10, 20, 30}) {
      const size_t length = static_cast<size_t>(rate / 1000 * ms);
      EXPECT_EQ(0, VrtcVad_Process(vad.get(), rate, frame.data(), length)) << rate << " " << ms;
    }
  }
  // Created but never passed to VrtcVad_Init, so both processing and mode changes are expected to
  // return -1.
  ScopedVad uninitialised(VrtcVad_Create());
  EXPECT_EQ(-1, VrtcVad_Process(uninitialised.get(), 8000, frame.data(), 80));
  EXPECT_EQ(-1, VrtcVad_set_mode(uninitialised.get(), 1));
  EXPECT_EQ(-1, VrtcVad_Init(nullptr));
}

TEST(VrtcVadTest, ModeOutsideTheRangeKeepsThePreviousOne) {
  ScopedVad vad = NewVad();
  ASSERT_EQ(0, VrtcVad_set_mode(vad.get(), 3));
  // Reads the core record through the public handle to see the thresholds the mode chose.
  const VadInstT* self = vad.get();
  EXPECT_EQ(1100, self->total[0]);
  // Rejected modes must leave the mode 3 thresholds as they were.
  EXPECT_EQ(-1, VrtcVad_set_mode(vad.get(), 4));
  EXPECT_EQ(-1, VrtcVad_set_mode(vad.get(), -1));
  EXPECT_EQ(1100, self->total[0]);
  EXPECT_EQ(94, self->individual[1]);
  EXPECT_EQ(0, VrtcVad_set_mode(vad.get(), 1));
  EXPECT_EQ(80, self->total[1]);
}

TEST(VrtcVadTest, LowPercentileMedianRule) {
  ScopedVad vad = NewVad();
  VadInstT* self = vad.get();
  // frame_counter 0: the median is 1600 and alpha 0.
  EXPECT_EQ((1 * 1600 + 32767 * 1600 + 16384) >> 15, VrtcVad_FindMinimum(self, 500, 0));
  // frame_counter 1 and 2: entry 0 (the smallest value).
  self->frame_counter = 1;
  // Saved before the call because VrtcVad_FindMinimum overwrites mean_value with the smoothed
  // result.
  int16_t mean = self->mean_value[0];
  VrtcVad_FindMinimum(self, 900, 0);
  // 500 < mean: alpha = 6553 (smoothing down toward 500).
  EXPECT_EQ(static_cast<int16_t>(((6553 + 1) * mean + (32767 - 6553) * 500 + 16384) >> 15),
            self->mean_value[0]);
  // From frame_counter 3 on: entry 2.
  self->frame_counter = 3;
  mean = self->mean_value[0];
  VrtcVad_FindMinimum(self, 700, 0);  // values now 500, 700, 900
  // The smoothing weight depends on whether the new percentile value lies below the current mean:
  // 6553 pulls quickly toward it, 32439 moves slowly.
  const int16_t alpha = 900 < mean ? 6553 : 32439;
  EXPECT_EQ(static_cast<int16_t>(((alpha + 1) * mean + (32767 - alpha) * 900 + 16384) >> 15),
            self->mean_value[0]);
  // The channel's table stays sorted ascending; slots not yet filled keep 10000.
  EXPECT_EQ(500, self->low_value_vector[0]);
  EXPECT_EQ(700, self->low_value_vector[1]);
  EXPECT_EQ(900, self->low_value_vector[2]);
  EXPECT_EQ(10000, self->low_value_vector[3]);
}

TEST(VrtcVadTest, OldEntriesLeaveThePercentileTable) {
  ScopedVad vad = NewVad();
  VadInstT* self = vad.get();
  // Channel 2 owns slots 32 to 47 (16 per channel), and 300, being the smallest value, stays in
  // slot 32.
  VrtcVad_FindMinimum(self, 300, 2);
  for (int i = 0; i < 98; ++i)
    VrtcVad_FindMinimum(self, 5000, 2);
  // After 98 further calls the 300 entry's age in index_vector has reached 99.
  EXPECT_EQ(300, self->low_value_vector[32]);
  EXPECT_EQ(99, self->index_vector[32]);
  VrtcVad_FindMinimum(self, 5000, 2);  // age 100
  // Once its age passes 100 the entry is dropped and a 5000 moves into the lowest slot.
  VrtcVad_FindMinimum(self, 5000, 2);  // removed
  EXPECT_EQ(5000, self->low_value_vector[32]);
}

TEST(VrtcVadTest, SilenceIsSpeechOnlyThroughTheHangover) {
  ScopedVad vad = NewVad();
  const std::vector<int16_t> speech = Voiced(160 * 40, 16000, 1);
  const std::vector<int16_t> silence(160, 0);
  int last = 0;
  for (size_t f = 0; f < 40; ++f)
    last = VrtcVad_Process(vad.get(), 16000, &speech[f * 160], 160);
  ASSERT_EQ(1, last);
  // Read right after the last speech frame: the number of frames the decision can still be held.
  const int hangover = vad.get()->over_hang;
  ASSERT_GT(hangover, 0);
  // The filters ring into the first silent frame or two, which may still be
  // judged on their own; after that only the hangover holds the decision,
  // and then silence stays silence.
  int held = 0;
  // Bounded at 100 so a detector that never lets go fails the checks instead of looping forever.
  while (held < 100 && VrtcVad_Process(vad.get(), 16000, silence.data(), 160) == 1)
    ++held;
  EXPECT_GE(held, hangover);
  // Up to three extra frames allow for the filters ringing into the silence.
  EXPECT_LE(held, hangover + 3);
  for (int f = 0; f < 50; ++f)
    EXPECT_EQ(0, VrtcVad_Process(vad.get(), 16000, silence.data(), 160)) << f;
  // A fresh detector never calls digital silence speech.
  ScopedVad fresh = NewVad();
  for (int f = 0; f < 50; ++f)
    EXPECT_EQ(0, VrtcVad_Process(fresh.get(), 16000, silence.data(), 160));
}

// 30 ms at 48 kHz is brought to 8 kHz in three 10 ms chunks taken in turn:
// the same as resampling the chunks by hand and classifying at 8 kHz.
TEST(VrtcVadTest, FortyEightKilohertzFramesAreConvertedChunkByChunk) {
  // Two detectors see the same audio; `by_hand` gets it already at 8 kHz.
  ScopedVad direct = NewVad();
  ScopedVad by_hand = NewVad();
  const std::vector<int16_t> audio = Voiced(1440 * 30, 48000, 2);
  VrtcSplState48khzTo8khz state;
  // The by-hand resampler starts from reset and keeps its state across frames, as the detector's
  // own conversion must for the outcomes to agree.
  VrtcSpl_ResetResample48khzTo8khz(&state);
  int32_t scratch[kVrtcSplResample48khzTo8khzScratch];
  int speech_frames = 0;
  for (size_t f = 0; f < 30; ++f) {
    const int16_t* frame = &audio[f * 1440];
    // Only the third chunk of some frames carries sound.
    std::vector<int16_t> shaped(frame, frame + 1440);
    // For every third frame the first two 480-sample chunks (960 samples) are zeroed, so only the
    // last chunk carries sound.
    if (f % 3 == 1)
      std::fill(shaped.begin(), shaped.begin() + 960, 0);
    const int ours = VrtcVad_Process(direct.get(), 48000, shaped.data(), 1440);
    int16_t narrow[240];
    for (int chunk = 0; chunk < 3; ++chunk)
      VrtcSpl_Resample48khzTo8khz(&shaped[chunk * 480], &narrow[chunk * 80], &state, scratch);
    const int reference = VrtcVad_CalcVad8khz(by_hand.get(), narrow, 240);
    // VrtcVad_CalcVad8khz returns values above 1 while the hangover holds, and VrtcVad_Process
    // reports those as 1.
    EXPECT_EQ(reference > 0 ? 1 : 0, ours) << f;
    speech_frames += ours;
  }
  EXPECT_GT(speech_frames, 10);
  // The speech models must match byte for byte, so the model updates agree as well as the
  // decisions.
  EXPECT_EQ(0, memcmp(direct.get()->speech_means, by_hand.get()->speech_means,
                      sizeof(direct.get()->speech_means)));
}

TEST(VadWrapperTest, ActivityAndReset) {
  std::unique_ptr<vrtc::Vad> vad = vrtc::CreateVad(vrtc::Vad::kVadNormal);
  const std::vector<int16_t> silence(480, 0);
  EXPECT_EQ(vrtc::Vad::kPassive, vad->VoiceActivity(silence.data(), 160, 16000));
  // 240 samples at 16 kHz is 15 ms, which the wrapper reports as an error.
  EXPECT_EQ(vrtc::Vad::kError, vad->VoiceActivity(silence.data(), 240, 16000));

  const std::vector<int16_t> speech = Voiced(160 * 60, 16000, 3);
  std::vector<vrtc::Vad::Activity> first, second;
  for (size_t f = 0; f < 60; ++f)
    first.push_back(vad->VoiceActivity(&speech[f * 160], 160, 16000));
  // After Reset the same input must give the same sequence of decisions as a new detector.
  vad->Reset();
  for (size_t f = 0; f < 60; ++f)
    second.push_back(vad->VoiceActivity(&speech[f * 160], 160, 16000));
  EXPECT_EQ(first, second);
  EXPECT_NE(first.end(), std::find(first.begin(), first.end(), vrtc::Vad::kActive));
}

TEST(VrtcVadTest, FeaturesMatchTheReferenceModel) {
  if (!test::ToolAvailable("/usr/bin/python3"))
    TOOL_MISSING_SKIP_OR_FAIL("/usr/bin/python3");
  test::ReferenceCases cases;
  std::vector<std::vector<int64_t>> ours;
  // Six frames per length: 0, 1, 3 and 5 voiced, 2 full-scale random and 4 quiet.
  for (size_t length : {80u, 160u, 240u}) {
    // Speech-like, full-scale random and quiet frames in one stream.
    std::vector<int16_t> x = Voiced(length * 6, 8000, static_cast<uint32_t>(length));
    std::mt19937 rng(static_cast<uint32_t>(length));
    for (size_t i = length * 2; i < length * 3; ++i)
      x[i] = static_cast<int16_t>(rng());
    for (size_t i = length * 4; i < length * 5; ++i)
      x[i] = static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
    cases.Add("vadfeatures", {static_cast<int>(length)}, x);
    ScopedVad vad = NewVad();
    std::vector<int64_t> row;
    // Frames go through one detector in order, so the split-filter and high-pass states carry from
    // frame to frame; each row holds 6 * (6 features + total) = 42 values.
    for (size_t f = 0; f < 6; ++f) {
      int16_t features[kVadNumChannels];
      const int16_t total = VrtcVad_CalculateFeatures(vad.get(), &x[f * length], length, features);
      row.insert(row.end(), features, features + kVadNumChannels);
      row.push_back(total);
    }
    ours.push_back(row);
  }
  std::vector<std::vector<int64_t>> expected;
  std::string error;
  ASSERT_TRUE(test::RunReferenceModel(cases, &expected, &error)) << error;
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(expected[i], ours[i]) << "case " << i;
}

// The whole decision (likelihoods, model update, percentile, hangover) over
// speech, noise and silence at 8 kHz, against the reference model.
TEST(VrtcVadTest, DecisionsAndModelsMatchTheReferenceModel) {
  if (!test::ToolAvailable("/usr/bin/python3"))
    TOOL_MISSING_SKIP_OR_FAIL("/usr/bin/python3");
  test::ReferenceCases cases;
  std::vector<std::vector<int64_t>> ours;
  struct Case {
    size_t length;
    int mode;
  } const kCases[] = {{80, 0}, {160, 1}, {240, 2}, {80, 3}};
  for (const Case& c : kCases) {
    const size_t frames = 240;
    std::vector<int16_t> x = Voiced(c.length * frames, 8000, static_cast<uint32_t>(c.mode + 7));
    std::mt19937 rng(static_cast<uint32_t>(c.length));
    std::normal_distribution<double> noise(0.0, 400.0);
    for (size_t f = 0; f < frames; ++f) {
      // Stretches of noise alone and of silence between the speech.
      const size_t phase = (f / 30) % 4;
      for (size_t i = f * c.length; i < (f + 1) * c.length; ++i) {
        if (phase == 1)
          x[i] = static_cast<int16_t>(noise(rng));
        else if (phase == 3)
          x[i] = 0;
      }
    }
    cases.Add("vad", {static_cast<int>(c.length), c.mode}, x);
    ScopedVad vad = NewVad();
    ASSERT_EQ(0, VrtcVad_set_mode(vad.get(), c.mode));
    std::vector<int64_t> row;
    size_t speech = 0;
    for (size_t f = 0; f < frames; ++f) {
      // The raw result is kept, so hangover values above 1 are compared too.
      row.push_back(VrtcVad_CalcVad8khz(vad.get(), &x[f * c.length], c.length));
      speech += row.back() > 0;
    }
    // Both decisions occur, so both update paths run.
    EXPECT_GT(speech, frames / 10) << c.length;
    EXPECT_LT(speech, frames - 10) << c.length;
    const VadInstT* self = vad.get();
    // Row layout: 240 decisions, then the four 12-entry model tables, then the six percentile
    // means, 294 values in all.
    row.insert(row.end(), self->noise_means, self->noise_means + kVadTableSize);
    row.insert(row.end(), self->speech_means, self->speech_means + kVadTableSize);
    row.insert(row.end(), self->noise_stds, self->noise_stds + kVadTableSize);
    row.insert(row.end(), self->speech_stds, self->speech_stds + kVadTableSize);
    row.insert(row.end(), self->mean_value, self->mean_value + kVadNumChannels);
    ours.push_back(row);
  }
  std::vector<std::vector<int64_t>> expected;
  std::string error;
  ASSERT_TRUE(test::RunReferenceModel(cases, &expected, &error)) << error;
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(expected[i], ours[i]) << "case " << i;
}

}  // namespace
