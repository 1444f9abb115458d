// Spoken talkers at 48 kHz with key clicks (decaying noise bursts, one every
// 300 ms while typing) flagged as key presses, the voice probability from
// the talkers' labels. In pauses (hard restoration) clicks come out well
// down; over speech the soft restoration spares the voice band by design, so
// less is taken there; chunks away from clicks keep the speech.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/transient/transient_suppressor_impl.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kTransientSpeechRate = 48000;
constexpr size_t kChunk = 480;
constexpr size_t kDelay = 544;

class TransientSuppressorSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_ts_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty())
      NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* TransientSuppressorSpeechTest::kit_ = nullptr;

TEST_F(TransientSuppressorSpeechTest, ClicksAreRemovedAndSpeechKept) {
  const std::vector<int16_t> speech = test::ReadWavSamples(kit_->Path("talkers_48000.wav"));
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;)
    labels.push_back(label);
  const size_t chunks = std::min(speech.size() / kChunk, labels.size());
  ASSERT_GT(chunks, 500u);

  std::vector<float> clicks(chunks * kChunk, 0.f);
  std::vector<bool> pressed(chunks, false);
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 1.f);
  for (size_t c = 20; c < chunks; c += 30) {
    pressed[c] = true;
    for (size_t i = 0; i < 96; ++i)  // 2 ms
      clicks[c * kChunk + 100 + i] = 12000.f * std::exp(-static_cast<float>(i) / 24.f) * noise(rng);
  }

  TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, kTransientSpeechRate, kTransientSpeechRate, 1);
  std::vector<float> out(chunks * kChunk);
  for (size_t c = 0; c < chunks; ++c) {
    std::vector<float> data(kChunk);
    for (size_t i = 0; i < kChunk; ++i)
      data[i] = speech[c * kChunk + i] + clicks[c * kChunk + i];
    ts.Suppress(data.data(), kChunk, 1, nullptr, kChunk, nullptr, 0, labels[c] ? 0.9f : 0.f,
                pressed[c]);
    std::copy(data.begin(), data.end(), out.begin() + c * kChunk);
  }

  // Against the input delayed by the overlap, from when suppression is on.
  double click_in[2] = {0, 0}, click_left[2] = {0, 0}, clean_energy = 0, clean_error = 0;
  for (size_t c = 60; c + 2 < chunks; ++c) {
    const bool near_click = pressed[c] || pressed[c - 1] || pressed[c - 2] || pressed[c + 1];
    const int voiced = labels[c - 1] ? 1 : 0;
    for (size_t i = c * kChunk; i < (c + 1) * kChunk && i >= kDelay; ++i) {
      const double s = speech[i - kDelay];
      const double y = out[i];
      const double k = clicks[i - kDelay];
      if (near_click) {
        click_in[voiced] += k * k;
        click_left[voiced] += (y - s) * (y - s);
      } else {
        clean_energy += s * s;
        clean_error += (y - s) * (y - s);
      }
    }
  }
  const double pause_click_db = 10 * std::log10(click_left[0] / click_in[0]);
  const double speech_click_db = 10 * std::log10(click_left[1] / click_in[1]);
  const double clean_sdr_db = 10 * std::log10(clean_energy / std::max(clean_error, 1e-9));
  std::printf("clicks in pauses %.1f dB, over speech %.1f dB; speech SDR away from clicks %.1f dB\n",
              pause_click_db, speech_click_db, clean_sdr_db);
  EXPECT_LT(pause_click_db, -10.0);
  EXPECT_LT(speech_click_db, -1.0);
  EXPECT_GT(clean_sdr_db, 12.0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
