#include "modules/audio_processing/agc/agc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc/loudness_histogram.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kChunk = 160;  // 10 ms at 16 kHz

TEST(OveloLoudnessHistogramTest, ShortBurstsBetweenLowProbabilitiesAreTakenOut) {
  struct Case {
    int burst;
    bool kept;
  } const kCases[] = {{1, false}, {7, false}, {8, true}, {20, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.burst);
    auto histogram = LoudnessHistogram::Create(100);
    for (int i = 0; i < 10; ++i) histogram->Update(100.0, 0.1);
    for (int i = 0; i < c.burst; ++i) histogram->Update(3000.0, 0.9);
    histogram->Update(100.0, 0.1);
    // 0.9 in Q10 is 921; probabilities of 0.2 and below count as none.
    EXPECT_DOUBLE_EQ(histogram->AudioContent(), c.kept ? c.burst * 921 / 1024.0 : 0.0);
    EXPECT_EQ(histogram->num_updates(), 10 + c.burst + 1);
  }
}

TEST(OveloLoudnessHistogramTest, WindowForgetsTheOldestEntry) {
  auto histogram = LoudnessHistogram::Create(100);
  for (int i = 0; i < 100; ++i) histogram->Update(1000.0, 0.5);
  EXPECT_DOUBLE_EQ(histogram->AudioContent(), 100 * 512 / 1024.0);
  histogram->Update(10.0, 0.25);
  EXPECT_DOUBLE_EQ(histogram->AudioContent(), (99 * 512 + 256) / 1024.0);
  histogram->Reset();
  EXPECT_EQ(histogram->num_updates(), 0);
  EXPECT_DOUBLE_EQ(histogram->CurrentRms(), LoudnessHistogram::BinCenter(0));
}

TEST(OveloAgcTest, TargetLevelOutsideItsRangeIsRefused) {
  Agc agc;
  EXPECT_EQ(agc.target_level_dbfs(), -18);
  for (int level : {0, 5, -100, -200}) EXPECT_EQ(agc.set_target_level_dbfs(level), -1) << level;
  EXPECT_EQ(agc.target_level_dbfs(), -18);
  EXPECT_EQ(agc.set_target_level_dbfs(-99), 0);
  EXPECT_EQ(agc.set_target_level_dbfs(-1), 0);
  EXPECT_EQ(agc.target_level_dbfs(), -1);
}

TEST(OveloAgcTest, SilenceNeverAnswers) {
  Agc agc;
  const std::vector<int16_t> silence(kChunk, 0);
  int error = 12345;
  for (int i = 0; i < 300; ++i) {
    agc.Process(silence);
    ASSERT_FALSE(agc.GetLevelErrorDb(&error)) << i;
  }
  EXPECT_EQ(error, 12345);
}

class OveloAgcSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_agc1_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* OveloAgcSpeechTest::kit_ = nullptr;

// Speech scaled to an active level of `dbfs` (the loudest half of its
// chunks, about where the talkers speak).
std::vector<int16_t> SpeechAt(std::vector<int16_t> speech, double dbfs) {
  std::vector<double> chunk_power;
  for (size_t i = 0; i + kChunk <= speech.size(); i += kChunk) {
    double power = 0.0;
    for (int j = 0; j < kChunk; ++j) power += static_cast<double>(speech[i + j]) * speech[i + j];
    chunk_power.push_back(power / kChunk);
  }
  std::sort(chunk_power.begin(), chunk_power.end());
  double active = 0.0;
  for (size_t i = chunk_power.size() / 2; i < chunk_power.size(); ++i) active += chunk_power[i];
  active /= chunk_power.size() - chunk_power.size() / 2;
  const double scale = std::pow(10.0, (dbfs + 90.309) / 20.0) / std::sqrt(active);
  for (int16_t& s : speech) s = static_cast<int16_t>(std::clamp(std::lround(s * scale), -32768L, 32767L));
  return speech;
}

// The first answer needs 100 detector results (three every third chunk) and
// 30 of voiced content; the error then says how far the speech is from
// -18 dBFS.
TEST_F(OveloAgcSpeechTest, ErrorFollowsTheSpeechLevel) {
  const std::vector<int16_t> speech = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  ASSERT_GT(speech.size(), 16000u * 5);
  for (double level : {-40.0, -30.0, -20.0}) {
    SCOPED_TRACE(level);
    const std::vector<int16_t> scaled = SpeechAt(speech, level);
    Agc agc;
    int first_answer = -1;
    int error = 0;
    for (size_t chunk = 0; (chunk + 1) * kChunk <= scaled.size(); ++chunk) {
      agc.Process(absl::MakeConstSpan(scaled.data() + chunk * kChunk, kChunk));
      if (agc.GetLevelErrorDb(&error)) {
        first_answer = static_cast<int>(chunk);
        break;
      }
    }
    ASSERT_GE(first_answer, 33);
    // The histogram's loudness is a probability-weighted mean of its bins,
    // a few dB from the loudest-half power used here.
    EXPECT_NEAR(error, -18.0 - level, 5.0);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
