#include "modules/audio_processing/howling_detector/qz_howling_detector.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"

namespace vrtc {
namespace {

constexpr int kRate = 16000;
constexpr size_t kChunk = 160;

// Answers "howling_config_thresholds" for the life of the object.
class ScopedThresholds {
 public:
  explicit ScopedThresholds(const std::string& value) {
    SetConfigValueHook([value](const std::string& key) {
      return key == "howling_config_thresholds" ? value : std::string();
    });
  }
  ~ScopedThresholds() { SetConfigValueHook(nullptr); }
};

// Feeds 16 kHz chunks of a tone (or silence) with a clock that advances
// 10 ms a chunk.
class HowlingDriver {
 public:
  HowlingDriver()
      : buffer_(kRate, 1, kRate, 1, kRate, 1),
        detector_(kRate, 1, [this] { return now_ns_; }) {}

  // Returns the chunk numbers (from 1) that reported howling.
  std::vector<int> Feed(int chunks, double frequency, double amplitude, double offset = 0) {
    std::vector<int> reports;
    std::vector<float> chunk(kChunk);
    for (int c = 0; c < chunks; ++c) {
      for (size_t i = 0; i < kChunk; ++i) {
        chunk[i] = static_cast<float>(
            offset +
            amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(sample_++) / kRate));
      }
      const float* data[1] = {chunk.data()};
      buffer_.CopyFromFloat(data, StreamConfig(kRate, 1));
      ++chunk_number_;
      if (detector_.Process(buffer_))
        reports.push_back(chunk_number_);
      now_ns_ += 10000000;
    }
    return reports;
  }

  QZHowlingDetector& detector() { return detector_; }
  void set_now_ns(int64_t now) { now_ns_ = now; }
  int64_t now_ns() const { return now_ns_; }
  void restart_count() { chunk_number_ = 0; }

 private:
  AudioBuffer buffer_;
  int64_t now_ns_ = 5000000000;
  uint64_t sample_ = 0;
  int chunk_number_ = 0;
  QZHowlingDetector detector_;
};

TEST(QZHowlingDetectorTest, DerivedSizesAt16kHz) {
  HowlingAnalysis analysis(16000, HowlingSettings());
  EXPECT_EQ(analysis.frame_length(), 240u);
  EXPECT_EQ(analysis.hop_length(), 160u);
  EXPECT_EQ(analysis.fft_size(), 256u);
}

TEST(QZHowlingDetectorTest, SteadyToneReportsAtTheFifthAnalysedFrameOnce) {
  HowlingDriver driver;
  EXPECT_TRUE(driver.Feed(10, 1000, 0.5).empty());  // switched off
  driver.detector().Enable(true);
  driver.restart_count();
  // The first chunk only fills the buffer (160 < 240): the fifth analysed
  // frame is the sixth chunk. From the sixth frame on, the steady tone's
  // power history holds six or more equal values and fails the entropy
  // test, so even long past the hold-off there is no second report.
  EXPECT_EQ(driver.Feed(500, 1000, 0.5), std::vector<int>({6}));
}

TEST(QZHowlingDetectorTest, ReportsWithinASecondOfTheLastAreSuppressed) {
  struct Case {
    int silent_chunks;  // between the first tone and the second
    bool second_reported;
  } const kCases[] = {{30, false}, {100, true}};
  for (const Case& c : kCases) {
    HowlingDriver driver;
    driver.detector().Enable(true);
    ASSERT_EQ(driver.Feed(10, 1000, 0.5).size(), 1u);
    driver.Feed(c.silent_chunks, 1000, 0.0);
    EXPECT_EQ(driver.Feed(10, 1000, 0.5).size(), c.second_reported ? 1u : 0u)
        << c.silent_chunks << " silent chunks";
  }
}

TEST(QZHowlingDetectorTest, EnableRestartsTheAnalysis) {
  HowlingDriver driver;
  driver.detector().Enable(true);
  driver.Feed(4, 1000, 0.5);  // three frames accepted
  driver.detector().Enable(true);
  driver.restart_count();
  // Counted afresh, and the last report time is forgotten.
  EXPECT_EQ(driver.Feed(8, 1000, 0.5), std::vector<int>({6}));
  driver.detector().Enable(false);
  EXPECT_TRUE(driver.Feed(8, 1000, 0.5).empty());
}

TEST(QZHowlingDetectorTest, LowBinsNeverReport) {
  // 187.5 Hz is bin 3: below bin 6 the peak-to-neighbour test cannot pass.
  HowlingDriver driver;
  driver.detector().Enable(true);
  EXPECT_TRUE(driver.Feed(300, 187.5, 0.5).empty());
  HowlingDriver high;
  high.detector().Enable(true);
  EXPECT_EQ(high.Feed(10, 375, 0.5).size(), 1u);  // bin 6 does
}

TEST(QZHowlingDetectorTest, QuietRoomsLowerTheThresholds) {
  // A 1 kHz tone at 0.075 peaks about 13 dB: under the normal 17.5 dB, over
  // the quiet 8 dB. Quiet mode needs more than 200 analysed frames that
  // were all quiet, judged by the signed maximum (so a negative offset is
  // quiet, a positive one is not).
  struct Case {
    double offset_before;
    bool reported;
  } const kCases[] = {{0.0, true}, {-0.5, true}, {0.5, false}};
  for (const Case& c : kCases) {
    HowlingDriver driver;
    driver.detector().Enable(true);
    ASSERT_TRUE(driver.Feed(212, 1000, 0.0, c.offset_before).empty());
    // Silence between, so the step off the offset has left the 8-frame
    // power histories before the tone starts.
    ASSERT_TRUE(driver.Feed(10, 1000, 0.0).empty());
    EXPECT_EQ(driver.Feed(20, 1000, 0.075).size(), c.reported ? 1u : 0u) << c.offset_before;
  }
  HowlingDriver early;  // fewer than 200 frames: normal thresholds
  early.detector().Enable(true);
  early.Feed(100, 1000, 0.0);
  EXPECT_TRUE(early.Feed(20, 1000, 0.075).empty());
}

TEST(QZHowlingDetectorTest, NeighbourBinsMergeIntoTheStrongest) {
  std::vector<float> power(128, 1.f);
  power[20] = 5.f;
  power[21] = 9.f;
  power[22] = 7.f;
  power[40] = 3.f;
  power[42] = 2.f;
  struct Case {
    std::vector<int> bins;
    std::vector<int> merged;
  } const kCases[] = {
      {{20, 21, 22}, {21}},       // the stronger replaces the last kept
      {{40, 42}, {40}},           // distance 2: the weaker is dropped
      {{20, 23, 26}, {20, 23, 26}},  // distance 3 is kept apart
      {{}, {}},
  };
  for (const Case& c : kCases) {
    std::vector<int> bins = c.bins;
    MergeNeighbourBins(&bins, power.data());
    EXPECT_EQ(bins, c.merged);
  }
}

TEST(QZHowlingDetectorTest, ThresholdsApplyOnlyWhenAllFourAreSound) {
  struct Case {
    const char* text;
    bool applied;
  } const kCases[] = {
      {"20|16|16|5", true},
      {" 20 | 16|16 |5", true},
      {"20|16|16", false},        // three pieces
      {"20|16|16|5|1", false},
      {"a|16|16|5", false},
      {"20|16|16|five", false},
      {"20x|16|16|5", false},
      {"nan|16|16|5", false},
      {"20|inf|16|5", false},
      {"20|16|1e300|5", false},
      {"20|16|16|0", false},      // would write before the history
      {"20|16|16|1", false},      // every bin would howl on every frame
      {"20|16|16|101", false},
      {"20|16|16|4000000000", false},
      {"20|16|16|5.5", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    ScopedThresholds thresholds(c.text);
    QZHowlingDetector detector(kRate, 1);
    const HowlingSettings& s = detector.settings();
    if (c.applied) {
      EXPECT_EQ(s.ptpr, 20.f) << c.text;
      EXPECT_EQ(s.papr, 16.f) << c.text;
      EXPECT_EQ(s.pnpr, 16.f) << c.text;
      EXPECT_EQ(s.candidates_window, 5) << c.text;
    } else {
      EXPECT_EQ(s.ptpr, 17.5f) << c.text;
      EXPECT_EQ(s.papr, 15.f) << c.text;
      EXPECT_EQ(s.pnpr, 15.6f) << c.text;
      EXPECT_EQ(s.candidates_window, 6) << c.text;
    }
  }
}

TEST(QZHowlingDetectorTest, FftMatchesTheDirectTransform) {
  HowlingFft fft(16);
  std::vector<float> re(16), im(16, 0.f);
  for (size_t i = 0; i < 16; ++i)
    re[i] = static_cast<float>(std::cos(0.3 * i) + 0.1 * i);
  std::vector<float> original = re;
  fft.Forward(re.data(), im.data());
  for (size_t k = 0; k < 16; ++k) {
    double xr = 0, xi = 0;
    for (size_t n = 0; n < 16; ++n) {
      xr += original[n] * std::cos(2 * M_PI * k * n / 16);
      xi -= original[n] * std::sin(2 * M_PI * k * n / 16);
    }
    EXPECT_NEAR(re[k], xr, 1e-4) << k;
    EXPECT_NEAR(im[k], xi, 1e-4) << k;
  }
  fft.Inverse(re.data(), im.data());
  for (size_t n = 0; n < 16; ++n)
    EXPECT_NEAR(re[n], original[n], 1e-5) << n;
}

}  // namespace
}  // namespace vrtc
